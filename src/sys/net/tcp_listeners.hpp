#pragma once
// Who listens on a TCP port of this machine (Linux: /proc/net/tcp and tcp6).
// macOS would ask the platform's socket-owner query instead; not built here.

#include <sys/types.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/result.hpp"

namespace harlune::sys {

struct TcpListener {
  bool ipv6 = false;
  // Network byte order; an IPv4 address fills the first four bytes.
  std::array<std::uint8_t, 16> address{};
  std::uint16_t port = 0;
  uid_t owner = 0;
  std::uint64_t inode = 0;  // the socket's, as /proc/<pid>/fd names it: "socket:[inode]"
};

// Every socket in LISTEN state on `port`, in this network namespace, from
// `proc_net`/tcp and `proc_net`/tcp6. Either file may be missing (no IPv6); the
// error is for neither being readable.
Result<std::vector<TcpListener>> tcp_listeners_on_port(std::uint16_t port, const std::string& proc_net = "/proc/net");

}  // namespace harlune::sys
