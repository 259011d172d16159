/*
 * Decides where a request carrying a secret may connect. The base URL's host is turned into
 * addresses, each address that reaches this machine is judged by the caller's owner_at, and the
 * kept addresses are pinned for curl. addresses_of and resolve_entry only serve route_for_secret.
 */
#include "remote/local_address.hpp"


#include "sys/net/host_addresses.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

// The address itself for an IP address; the lookup's answer for a name.
Result<std::vector<sys::IpAddress>> addresses_of(std::string_view host) {
  if (const auto address = sys::ip_address_of_url_host(host)) return std::vector<sys::IpAddress>{*address};
  return sys::look_up_host_name(host);
}

// Builds curl's --resolve value: the name, the port and then each address's bracketed text,
// comma-separated. For example, name gw and port 8080 give the prefix "gw:8080:".
std::string resolve_entry(std::string_view name, std::uint16_t port, const std::vector<sys::IpAddress>& addresses) {
  std::string entry = std::string(name) + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < addresses.size(); ++i) {
    if (i > 0) entry += ",";
    entry += sys::ip_address_text(addresses[i], /*bracketed=*/true);
  }
  return entry;
}

}  // namespace

Result<SecretRoute> route_for_secret(std::string_view base, const OwnerAt& owner_at) {
  const auto parsed = url::parse(base);
  if (!parsed) return fail("invalid api_base: " + parsed.error());
  if (!parsed->has_host()) return fail("api_base missing host");
  const auto port = parsed->port_or_known_default();
  if (!port) return fail("api_base must be http or https");
  const std::string_view host = parsed->host();
  const std::string gateway = std::string(host) + ":" + std::to_string(*port);
  const auto addresses = addresses_of(host);
  if (!addresses) return fail(addresses.error());

  const auto interfaces = sys::interface_addresses();
  std::vector<sys::IpAddress> kept;
  for (const auto& address : *addresses) {
    if (!sys::reaches_this_machine(address, interfaces)) {
      sys::add_once(kept, address);
      continue;
    }
    // Only addresses of this machine are judged. A Stranger at any one returns at once, so the
    // route is refused even when other addresses were already kept.
    auto found = owner_at(address, *port);
    switch (found.owner) {
      case sys::ListenerOwner::Stranger: return SecretRoute(RouteRefusal{gateway, std::move(found.stranger)});
      case sys::ListenerOwner::Nobody: break;  // someone else could bind it before curl connects
      case sys::ListenerOwner::Ours:
      case sys::ListenerOwner::Unknown: sys::add_once(kept, sys::connection_destination(address)); break;
    }
  }
  if (kept.empty()) return SecretRoute(RouteRefusal{gateway, std::nullopt});
  PinnedRoute route;
  // An IP literal host leaves curl_args empty. A name is pinned to exactly the kept addresses.
  if (!sys::ip_address_of_url_host(host)) route.curl_args = {"--resolve", resolve_entry(host, *port, kept)};
  return SecretRoute(std::move(route));
}

}  // namespace harlune::remote
