/*
 * Parses, prints and normalises IpAddress values with the inet_pton and inet_ntop routines, and
 * works out the address a Linux TCP connect actually reaches. The 12-byte prefix of ten zeros then
 * 0xFF 0xFF marks IPv4-mapped IPv6 addresses: ipv4_mapped writes it, without_ipv4_mapping strips
 * it, and connection_destination chains that stripping with the rewrite of unspecified addresses
 * to loopback.
 */
#include "sys/net/ip_address.hpp"

#include <arpa/inet.h>

#include <algorithm>

namespace harlune::sys {
namespace {

constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

bool is_ipv4_mapped(const IpAddress& address) {
  return address.ipv6 && std::equal(kMappedPrefix.begin(), kMappedPrefix.end(), address.bytes.begin());
}

}  // namespace

std::optional<IpAddress> parse_ip_address(std::string_view text) {
  const std::string terminated(text);
  IpAddress address;
  // IPv4 is tried first; AF_INET parsing accepts only dotted-quad text, so "::1" falls through to
  // the IPv6 attempt with ipv6 already set.
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) return address;
  address.ipv6 = true;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) return address;
  return std::nullopt;
}

std::optional<IpAddress> ip_address_of_url_host(std::string_view host) {
  // Needs at least one character between the brackets; "[]" falls to the unbracketed branch and
  // fails there.
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    auto address = parse_ip_address(host.substr(1, host.size() - 2));
    return address && address->ipv6 ? address : std::nullopt;
  }
  auto address = parse_ip_address(host);
  return address && !address->ipv6 ? address : std::nullopt;
}

std::string ip_address_text(const IpAddress& address, bool bracketed) {
  char text[INET6_ADDRSTRLEN] = {};
  ::inet_ntop(address.ipv6 ? AF_INET6 : AF_INET, address.bytes.data(), text, sizeof text);
  return address.ipv6 && bracketed ? "[" + std::string(text) + "]" : std::string(text);
}

IpAddress ipv4_mapped(const IpAddress& ipv4) {
  IpAddress mapped{true, {}};
  std::copy(kMappedPrefix.begin(), kMappedPrefix.end(), mapped.bytes.begin());
  std::copy_n(ipv4.bytes.begin(), 4, mapped.bytes.begin() + 12);
  return mapped;
}

IpAddress without_ipv4_mapping(const IpAddress& address) {
  if (!is_ipv4_mapped(address)) return address;
  IpAddress ipv4{false, {}};
  std::copy_n(address.bytes.begin() + 12, 4, ipv4.bytes.begin());
  return ipv4;
}

bool is_unspecified(const IpAddress& address) {
  // Only the bytes of the address's own family are checked, so the unused tail of an IPv4 array is
  // ignored.
  const auto length = static_cast<std::ptrdiff_t>(address.ipv6 ? 16 : 4);
  return std::all_of(address.bytes.begin(), address.bytes.begin() + length, [](std::uint8_t b) { return b == 0; });
}

bool is_loopback(const IpAddress& address) {
  if (!address.ipv6) return address.bytes[0] == 127;
  IpAddress loopback{true, {}};
  loopback.bytes[15] = 1;
  return address == loopback;
}

// Linux's connect: a v4-mapped destination takes the IPv4 path, and an
// unspecified one is sent to the loopback address of its family.
IpAddress connection_destination(const IpAddress& address) {
  IpAddress destination = without_ipv4_mapping(address);
  if (is_unspecified(destination)) {
    if (destination.ipv6) {
      destination.bytes[15] = 1;
    } else {
      // All bytes are zero here, so setting bytes 0 and 3 yields exactly 127.0.0.1.
      destination.bytes[0] = 127;
      destination.bytes[3] = 1;
    }
  }
  return destination;
}

void add_once(std::vector<IpAddress>& addresses, const IpAddress& address) {
  // A linear search that keeps first-seen order.
  if (std::find(addresses.begin(), addresses.end(), address) == addresses.end()) addresses.push_back(address);
}

}  // namespace harlune::sys
