/*
 * Turns a host name into the addresses a TCP connection would try, lists the addresses on this
 * machine's interfaces, and decides whether an address leads back to this machine. address_of
 * converts the sockaddr records from both getaddrinfo and getifaddrs into IpAddress values, and
 * add_once keeps each list free of duplicates. reaches_this_machine takes the interface list as an
 * argument, so one interface_addresses result can serve many checks.
 */
#include "sys/net/host_addresses.hpp"

#include <ifaddrs.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>

#include "base/text.hpp"

namespace harlune::sys {
namespace {

std::optional<IpAddress> address_of(const sockaddr* socket_address) {
  if (socket_address == nullptr) return std::nullopt;
  IpAddress address;
  if (socket_address->sa_family == AF_INET) {
    const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(socket_address);
    // The four IPv4 bytes go to the front of the 16-byte array and the rest stay zero, the layout
    // that IpAddress equality relies on.
    std::memcpy(address.bytes.data(), &ipv4->sin_addr, 4);
    return address;
  }
  if (socket_address->sa_family == AF_INET6) {
    const auto* ipv6 = reinterpret_cast<const sockaddr_in6*>(socket_address);
    address.ipv6 = true;
    std::memcpy(address.bytes.data(), &ipv6->sin6_addr, 16);
    return address;
  }
  return std::nullopt;
}

// RFC 6761's localhost names, which curl answers itself.
bool is_localhost_name(std::string_view name) {
  std::string lower = lower_ascii(name);
  // Only one trailing dot is dropped, so "localhost." and "a.localhost." match but "localhost.."
  // does not.
  if (lower.ends_with('.')) lower.pop_back();
  return lower == "localhost" || lower.ends_with(".localhost");
}

}  // namespace

Result<std::vector<IpAddress>> look_up_host_name(std::string_view name) {
  // Never asked of the resolver: a DNS answer for such a name is not where curl connects.
  if (is_localhost_name(name)) return std::vector<IpAddress>{*parse_ip_address("127.0.0.1"), *parse_ip_address("::1")};
  std::vector<IpAddress> addresses;
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int status = ::getaddrinfo(std::string(name).c_str(), nullptr, &hints, &found);
  // Wrapped before status is checked; found stays null on failure, and unique_ptr never calls its
  // deleter on null.
  const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owned(found, &::freeaddrinfo);
  if (status == 0) {
    for (const addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
      if (const auto address = address_of(entry->ai_addr)) add_once(addresses, *address);
    }
  }
  if (addresses.empty()) {
    // A call that succeeded but gave no IPv4 or IPv6 address is reported as EAI_NONAME, since
    // status 0 has no error text.
    return fail("cannot look up " + std::string(name) + ": " + ::gai_strerror(status == 0 ? EAI_NONAME : status));
  }
  return addresses;
}

std::vector<IpAddress> interface_addresses() {
  ifaddrs* interfaces = nullptr;
  if (::getifaddrs(&interfaces) != 0) return {};
  const std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owned(interfaces, &::freeifaddrs);
  std::vector<IpAddress> addresses;
  for (const ifaddrs* entry = interfaces; entry != nullptr; entry = entry->ifa_next) {
    if (const auto address = address_of(entry->ifa_addr)) add_once(addresses, *address);
  }
  return addresses;
}

bool reaches_this_machine(const IpAddress& address, const std::vector<IpAddress>& interfaces) {
  const IpAddress destination = connection_destination(address);
  return is_loopback(destination) ||
         std::find(interfaces.begin(), interfaces.end(), destination) != interfaces.end();
}

}  // namespace harlune::sys
