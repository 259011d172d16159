#include "remote/listener_owner.hpp"

#include <arpa/inet.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <vector>

#include "remote/connection_log.hpp"
#include "sys/group_sockets.hpp"
#include "sys/tcp_listeners.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

using Address = std::array<std::uint8_t, 16>;

struct Target {
  bool ipv6;
  Address address;
};

std::optional<Target> parse_address(const std::string& text, bool ipv6) {
  Target target{ipv6, {}};
  if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), target.address.data()) != 1) return std::nullopt;
  return target;
}

// The addresses a client of this host may connect to ("localhost" may be either).
std::vector<Target> targets_of(std::string_view host) {
  std::vector<Target> targets;
  const auto add = [&](const std::string& text, bool ipv6) {
    if (auto target = parse_address(text, ipv6)) targets.push_back(*target);
  };
  if (host == "localhost") {
    add("127.0.0.1", false);
    add("::1", true);
  } else if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    add(std::string(host.substr(1, host.size() - 2)), true);
  } else {
    add(std::string(host), false);
  }
  return targets;
}

bool is_zero(const Address& address, std::size_t length) {
  return std::all_of(address.begin(), address.begin() + static_cast<std::ptrdiff_t>(length),
                     [](std::uint8_t byte) { return byte == 0; });
}

Address ipv4_mapped(const Address& ipv4) {
  Address mapped{};
  mapped[10] = 0xFF;
  mapped[11] = 0xFF;
  std::copy_n(ipv4.begin(), 4, mapped.begin() + 12);
  return mapped;
}

bool may_take(const sys::TcpListener& listener, const Target& target) {
  if (!target.ipv6) {
    if (!listener.ipv6) {
      return is_zero(listener.address, 4) || std::equal(target.address.begin(), target.address.begin() + 4,
                                                        listener.address.begin());
    }
    return is_zero(listener.address, 16) || listener.address == ipv4_mapped(target.address);
  }
  return listener.ipv6 && (is_zero(listener.address, 16) || listener.address == target.address);
}

// Ours when every listener that could take a connection to `base` is, by `is_ours`.
ListenerOwner owner_of_listeners(std::string_view base, const std::string& proc_net,
                                 const std::function<bool(const sys::TcpListener&)>& is_ours) {
  const auto parsed = url::parse(base);
  if (!parsed || !parsed->has_host() || !parsed->port_or_known_default()) return ListenerOwner::Nobody;
  const auto listeners = sys::tcp_listeners_on_port(*parsed->port_or_known_default(), proc_net);
  if (!listeners) return ListenerOwner::Unknown;

  bool any = false;
  for (const Target& target : targets_of(parsed->host())) {
    for (const auto& listener : *listeners) {
      if (!may_take(listener, target)) continue;
      if (!is_ours(listener)) return ListenerOwner::Stranger;
      any = true;
    }
  }
  return any ? ListenerOwner::Ours : ListenerOwner::Nobody;
}

}  // namespace

ListenerOwner local_listener_owner(std::string_view base, uid_t user, const std::string& proc_net) {
  return owner_of_listeners(base, proc_net,
                            [user](const sys::TcpListener& listener) { return listener.owner == user; });
}

ListenerOwner engine_listener_owner(std::string_view base, pid_t engine, uid_t user, const std::string& proc) {
  std::optional<sys::GroupSockets> sockets;  // read only when something listens
  return owner_of_listeners(base, proc + "/net", [&](const sys::TcpListener& listener) {
    if (!sockets) sockets = sys::group_socket_inodes(engine, proc);
    if (std::find(sockets->inodes.begin(), sockets->inodes.end(), listener.inode) != sockets->inodes.end()) {
      return true;
    }
    return !sockets->complete && listener.owner == user;
  });
}

bool identity_probe_allowed(RemoteState& state, std::string_view base, const std::string& proc_net) {
  switch (local_listener_owner(base, ::geteuid(), proc_net)) {
    case ListenerOwner::Ours:
      return true;
    case ListenerOwner::Stranger:
    case ListenerOwner::Nobody:
      return false;
    case ListenerOwner::Unknown:
      break;
  }
  if (!state.listener_owners_unreadable_logged.exchange(true)) {
    const auto logs_dir = engine_logs_dir(state);
    (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(),
                                "cannot read who owns listening sockets (" + proc_net +
                                    "/tcp, tcp6); identity probes go out without that check");
  }
  return true;
}

}  // namespace harlune::remote
