/*
 * Decides whether every TCP listener that could accept a connection to a host and port belongs to
 * the expected owner. The host-level listener_owner expands the host into addresses; the
 * address-level one gets candidates from listeners_for, which filters tcp_listeners_on_port
 * through may_take; judge turns each list into a verdict. A Stranger or Unknown on any address
 * decides at once, and Ours needs at least one address with listeners.
 */
#include "sys/net/listener_owner.hpp"

#include <vector>

namespace harlune::sys {
namespace {

// The addresses a client of this host may connect to ("localhost" may be either).
std::vector<IpAddress> addresses_of(std::string_view host) {
  // Any other name gives no address, so a host that would need DNS is judged Nobody.
  if (host == "localhost") return {*parse_ip_address("127.0.0.1"), *parse_ip_address("::1")};
  if (auto address = ip_address_of_url_host(host)) return {*address};
  return {};
}

// A socket bound to an IPv4-mapped address is an IPv4 listener (::ffff:0.0.0.0 is 0.0.0.0).
bool may_take(const TcpListener& listener, const IpAddress& destination) {
  const IpAddress raw{listener.ipv6, listener.address};
  if (raw.ipv6 && is_unspecified(raw)) return true;
  const IpAddress bound = without_ipv4_mapping(raw);
  return bound.ipv6 == destination.ipv6 && (is_unspecified(bound) || bound == destination);
}

OwnerFinding judge(const std::vector<TcpListener>& listeners, const std::function<bool(const TcpListener&)>& is_ours) {
  for (const auto& listener : listeners) {
    if (!is_ours(listener)) return {ListenerOwner::Stranger, listener};
  }
  // An empty candidate list means Nobody, never Ours.
  return {listeners.empty() ? ListenerOwner::Nobody : ListenerOwner::Ours, std::nullopt};
}

}  // namespace

// uid 0 counts as the user's whatever user is given.
bool belongs_to_user(const TcpListener& listener, uid_t user) { return listener.owner == user || listener.owner == 0; }

std::string listener_address_text(const TcpListener& listener) {
  return ip_address_text(IpAddress{listener.ipv6, listener.address}, /*bracketed=*/true) + ":" +
         std::to_string(listener.port);
}

bool is_loopback_host(std::string_view host) {
  if (host == "localhost") return true;
  const auto address = ip_address_of_url_host(host);
  return address && is_loopback(*address);
}

Result<std::vector<TcpListener>> listeners_for(const IpAddress& address, std::uint16_t port,
                                               const std::string& proc_net) {
  auto listeners = tcp_listeners_on_port(port, proc_net);
  // A read failure passes through unchanged; the address-level listener_owner turns it into
  // Unknown.
  if (!listeners) return listeners;
  const IpAddress destination = connection_destination(address);
  std::erase_if(*listeners, [&](const TcpListener& listener) { return !may_take(listener, destination); });
  return listeners;
}

OwnerFinding listener_owner(std::string_view host, std::uint16_t port, uid_t user, const std::string& proc_net) {
  return listener_owner(
      host, port, [user](const TcpListener& listener) { return belongs_to_user(listener, user); }, proc_net);
}

OwnerFinding listener_owner(std::string_view host, std::uint16_t port,
                            const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net) {
  bool any = false;
  for (const IpAddress& address : addresses_of(host)) {
    auto found = listener_owner(address, port, is_ours, proc_net);
    switch (found.owner) {
      case ListenerOwner::Stranger:
      case ListenerOwner::Unknown: return found;
      case ListenerOwner::Ours: any = true; break;
      case ListenerOwner::Nobody: break;
    }
  }
  return {any ? ListenerOwner::Ours : ListenerOwner::Nobody, std::nullopt};
}

OwnerFinding listener_owner(const IpAddress& address, std::uint16_t port,
                            const std::function<bool(const TcpListener&)>& is_ours, const std::string& proc_net) {
  const auto listeners = listeners_for(address, port, proc_net);
  if (!listeners) return {ListenerOwner::Unknown, std::nullopt};
  return judge(*listeners, is_ours);
}

}  // namespace harlune::sys
