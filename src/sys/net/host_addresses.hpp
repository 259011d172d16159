#pragma once
// Which addresses a host name stands for, the way curl looks it up, and which
// addresses are this machine's own.

#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "sys/net/ip_address.hpp"

namespace harlune::sys {

// What curl connects to for `name` (a host name as a URL serialises it, not an IP
// address): "localhost" and names ending in ".localhost" (with or without a final
// ".") are 127.0.0.1 and ::1 alone, without a lookup, as curl answers them; any
// other name is what the system's resolver (getaddrinfo) gives. Fails with the
// resolver's text when it gives no address.
Result<std::vector<IpAddress>> look_up_host_name(std::string_view name);

// The addresses of this machine's network interfaces (getifaddrs); none when they
// cannot be read.
std::vector<IpAddress> interface_addresses();

// True when a TCP connection to `address` stays on this machine: any of
// 127.0.0.0/8, ::1, 0.0.0.0, ::, their IPv4-mapped forms and an address in
// `interfaces`.
bool reaches_this_machine(const IpAddress& address, const std::vector<IpAddress>& interfaces);

}  // namespace harlune::sys
