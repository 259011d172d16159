#pragma once
// Whose process listens at an address of this machine, from the socket owners
// the kernel lists (tcp_listeners.hpp).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sys/net/ip_address.hpp"
#include "sys/net/tcp_listeners.hpp"

namespace harlune::sys {

enum class ListenerOwner {
  Ours,      // every socket that could take the connection is ours
  Stranger,  // at least one of them is not
  Nobody,    // nothing listens there
  Unknown,   // the owners cannot be read on this system
};

// What the owner rule found: its verdict and, with Stranger, the first listener
// that is not ours, so that a refusal can name it.
struct OwnerFinding {
  ListenerOwner owner = ListenerOwner::Nobody;
  std::optional<TcpListener> stranger;
};

// Whether a listener counts as `user`'s: one of theirs, or of root, who can read the
// user's files anyway (a container's published port, a system service). Another
// account's never does.
bool belongs_to_user(const TcpListener& listener, uid_t user);

// "127.0.0.1:8766" or "[::1]:8766": where the listener is bound, as a URL writes it.
std::string listener_address_text(const TcpListener& listener);

// The loopback hosts as a URL writes them: "localhost", 127.0.0.0/8 and "[::1]".
bool is_loopback_host(std::string_view host);

// The listeners on `port` that could take a TCP connection to `address` (as
// connection_destination resolves it): one on that address, on its IPv4-mapped
// form, or on the wildcard of its family; an IPv6 wildcard (::) counts for IPv4
// too, whatever its IPV6_V6ONLY, which /proc does not show.
Result<std::vector<TcpListener>> listeners_for(const IpAddress& address, std::uint16_t port,
                                               const std::string& proc_net = "/proc/net");

// For a host as a URL writes it (an IPv4 address, "localhost" or a bracketed IPv6
// address) and a port, judged over listeners_for of each address the host stands
// for, a listener being ours when it belongs_to_user.
OwnerFinding listener_owner(std::string_view host, std::uint16_t port, uid_t user,
                            const std::string& proc_net = "/proc/net");

// The same, with `is_ours` deciding whose each listener is.
OwnerFinding listener_owner(std::string_view host, std::uint16_t port,
                            const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net);

// The same for one address.
OwnerFinding listener_owner(const IpAddress& address, std::uint16_t port,
                            const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net);

}  // namespace harlune::sys
