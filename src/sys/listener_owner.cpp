/*
 * Decides whose process would take a TCP connection to a host and port, from the listeners
 * tcp_listeners_on_port reads under proc_net. The host becomes one or two targets, and may_take
 * matches each against every listener, counting wildcard listeners and, on an IPv6 listener, the
 * IPv4-mapped form. The first match not judged ours gives Stranger; otherwise any match gives
 * Ours, none gives Nobody, and an unreadable list gives Unknown.
 */
#include "sys/listener_owner.hpp"

#include <arpa/inet.h>

#include <algorithm>
#include <array>
#include <optional>
#include <vector>

namespace harlune::sys {
namespace {

using Address = std::array<std::uint8_t, 16>;

// For IPv4 the four address bytes come first and the rest stay zero.
struct Target {
  bool ipv6;
  Address address;
};

std::optional<Target> parse_address(const std::string& text, bool ipv6) {
  Target target{ipv6, {}};
  if (::inet_pton(ipv6 ? AF_INET6 : AF_INET, text.c_str(), target.address.data()) != 1) return std::nullopt;
  return target;
}

std::optional<Target> parse_host(std::string_view host) {
  // Only a bracketed host is read as IPv6: "[::1]" parses "::1", while "[]" falls through to IPv4
  // and fails.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    return parse_address(std::string(host.substr(1, host.size() - 2)), true);
  }
  return parse_address(std::string(host), false);
}

// The addresses a client of this host may connect to ("localhost" may be either).
std::vector<Target> targets_of(std::string_view host) {
  std::vector<Target> targets;
  if (host == "localhost") {
    // Both literals always parse, so dereferencing is sound.
    targets.push_back(*parse_address("127.0.0.1", false));
    targets.push_back(*parse_address("::1", true));
  } else if (auto target = parse_host(host)) {
    targets.push_back(*target);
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

bool may_take(const TcpListener& listener, const Target& target) {
  if (!target.ipv6) {
    if (!listener.ipv6) {
      return is_zero(listener.address, 4) || std::equal(target.address.begin(), target.address.begin() + 4,
                                                        listener.address.begin());
    }
    return is_zero(listener.address, 16) || listener.address == ipv4_mapped(target.address);
  }
  // An IPv6 target never matches an IPv4 listener.
  return listener.ipv6 && (is_zero(listener.address, 16) || listener.address == target.address);
}

}  // namespace

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  const auto target = parse_host(host);
  if (!target) return false;
  // Any 127.x.y.z counts; for IPv6 only ::1 itself, not its mapped form.
  if (!target->ipv6) return target->address[0] == 127;
  Address loopback{};
  loopback[15] = 1;
  return target->address == loopback;
}

ListenerOwner listener_owner(std::string_view host, std::uint16_t port, uid_t user, const std::string& proc_net) {
  return listener_owner(host, port, [user](const TcpListener& listener) { return listener.owner == user; }, proc_net);
}

ListenerOwner listener_owner(std::string_view host, std::uint16_t port,
                             const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net) {
  const auto listeners = tcp_listeners_on_port(port, proc_net);
  if (!listeners) return ListenerOwner::Unknown;

  bool any = false;
  for (const Target& target : targets_of(host)) {
    for (const auto& listener : *listeners) {
      if (!may_take(listener, target)) continue;
      // One stranger decides at once, even when other listeners are ours.
      if (!is_ours(listener)) return ListenerOwner::Stranger;
      any = true;
    }
  }
  return any ? ListenerOwner::Ours : ListenerOwner::Nobody;
}

}  // namespace harlune::sys
