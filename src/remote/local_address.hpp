#pragma once
// Where a request that carries a secret may connect for a gateway address. Every
// address its host stands for that reaches this machine (127.0.0.0/8, 0.0.0.0,
// ::, ::1, IPv4-mapped forms, an interface's address, a name resolving to one of
// them) is judged by the listener owner rule, and curl is held to the addresses
// judged, so a name cannot resolve elsewhere between the check and the connect.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.hpp"
#include "sys/net/ip_address.hpp"
#include "sys/net/listener_owner.hpp"

namespace harlune::remote {

// Who listens at one address of this machine, by the caller's rule.
using OwnerAt = std::function<sys::OwnerFinding(const sys::IpAddress& address, std::uint16_t port)>;

struct PinnedRoute {
  // "--resolve" "{name}:{port}:{address},…" for a host name; none for an IP
  // address, which curl connects to without a lookup.
  std::vector<std::string> curl_args;
};

// Why a secret may not go out.
struct RouteRefusal {
  std::string gateway;  // "{host}:{port}" of the base address, as its URL names them
  // The first listener found that is not ours; none when nothing listens at any
  // address of this machine the host stands for.
  std::optional<sys::TcpListener> stranger;
};

using SecretRoute = std::variant<PinnedRoute, RouteRefusal>;

// Looks the host of `base` up as curl would (sys::look_up_host_name) and judges
// every address that reaches this machine with `owner_at`: a foreign listener at
// any of them refuses the route; one nobody listens at is left out; one whose
// owners cannot be read is kept. Addresses elsewhere are kept as they are. Refused
// when no address is left. Fails when `base` is not an http(s) address or its name
// cannot be looked up.
Result<SecretRoute> route_for_secret(std::string_view base, const OwnerAt& owner_at);

}  // namespace harlune::remote
