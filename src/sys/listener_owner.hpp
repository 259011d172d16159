#pragma once
// Whose process listens at a loopback address of this machine, from the socket
// owners the kernel lists (tcp_listeners.hpp).

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "sys/tcp_listeners.hpp"

namespace harlune::sys {

enum class ListenerOwner {
  Ours,      // every socket that could take the connection belongs to `user`
  Stranger,  // at least one of them belongs to another user
  Nobody,    // nothing listens there
  Unknown,   // the owners cannot be read on this system
};

// The loopback hosts as a URL writes them: "localhost", 127.0.0.0/8 and "[::1]".
bool is_loopback_host(std::string_view host);

// For a host as a URL writes it (an IPv4 address, "localhost" or a bracketed IPv6
// address) and a port. A wildcard listener (0.0.0.0, ::) and one on the IPv4-mapped
// form of the address count too, as the kernel may hand them the connection.
ListenerOwner listener_owner(std::string_view host, std::uint16_t port, uid_t user,
                             const std::string& proc_net = "/proc/net");

// The same, with `is_ours` deciding whose each listener is.
ListenerOwner listener_owner(std::string_view host, std::uint16_t port,
                             const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net);

}  // namespace harlune::sys
