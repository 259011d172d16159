#pragma once
// An IPv4 or IPv6 address as the kernel stores it, and where a TCP connection
// to one goes on Linux.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harlune::sys {

struct IpAddress {
  bool ipv6 = false;
  // Network byte order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> bytes{};

  bool operator==(const IpAddress&) const = default;
};

// "127.0.0.1" or "::1", without brackets.
std::optional<IpAddress> parse_ip_address(std::string_view text);

// A host as a URL serialises it: a dotted IPv4 address, or an IPv6 address in
// brackets. Nothing for a name.
std::optional<IpAddress> ip_address_of_url_host(std::string_view host);

// The plain text form ("127.0.0.1", "::1"); an IPv6 address in brackets with `bracketed`.
std::string ip_address_text(const IpAddress& address, bool bracketed = false);

// The address a connection to `address` reaches: 0.0.0.0 goes to 127.0.0.1, :: to
// ::1, and an IPv4-mapped address (::ffff:a.b.c.d) to the IPv4 address it maps.
IpAddress connection_destination(const IpAddress& address);

// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) for an IPv4 one.
IpAddress ipv4_mapped(const IpAddress& ipv4);

// The IPv4 address that an IPv4-mapped one stands for; any other address as it is.
IpAddress without_ipv4_mapping(const IpAddress& address);

// 0.0.0.0 or ::.
bool is_unspecified(const IpAddress& address);

// 127.0.0.0/8 or ::1.
bool is_loopback(const IpAddress& address);

// Appends `address` unless `addresses` holds it already.
void add_once(std::vector<IpAddress>& addresses, const IpAddress& address);

}  // namespace harlune::sys
