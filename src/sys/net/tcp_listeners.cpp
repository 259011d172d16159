/*
 * Reads the kernel's text tables of TCP sockets and keeps those in LISTEN state on one port.
 * read_listeners walks each table line, parse_local_address decodes the local-address column, and
 * hex_word converts its hex words and the port. tcp_listeners_on_port reads the IPv4 table and
 * then the IPv6 one into a single list, so IPv4 listeners come first.
 */
#include "sys/net/tcp_listeners.hpp"

#include <cstring>
#include <fstream>
#include <optional>
#include <sstream>
#include <string_view>

namespace harlune::sys {
namespace {

constexpr std::string_view kListenState = "0A";

std::optional<std::uint32_t> hex_word(std::string_view text) {
  // At most eight hex digits fit a 32-bit word, so the accumulation cannot overflow; empty text
  // and any non-hex character are rejected.
  if (text.empty() || text.size() > 8) return std::nullopt;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<std::uint32_t>(digit);
  }
  return value;
}

// "0100007F:223E": the kernel prints each 32-bit word of the address as the
// number it is in memory, so copying the words back restores network byte order.
std::optional<TcpListener> parse_local_address(std::string_view text, bool ipv6) {
  const std::size_t hex_digits = ipv6 ? 32 : 8;
  // Exactly the address digits, a colon and four port digits: 13 characters for IPv4, 37 for IPv6.
  if (text.size() != hex_digits + 5 || text[hex_digits] != ':') return std::nullopt;
  TcpListener listener;
  listener.ipv6 = ipv6;
  for (std::size_t word = 0; word < hex_digits / 8; ++word) {
    const auto value = hex_word(text.substr(word * 8, 8));
    if (!value) return std::nullopt;
    // memcpy copies the word in host order: "0100007F" is 0x0100007F, whose bytes on a
    // little-endian machine are 7F 00 00 01, that is 127.0.0.1.
    std::memcpy(listener.address.data() + word * 4, &*value, 4);
  }
  const auto port = hex_word(text.substr(hex_digits + 1));
  if (!port || *port > 0xFFFF) return std::nullopt;
  listener.port = static_cast<std::uint16_t>(*port);
  return listener;
}

// Lines: "sl local_address rem_address st tx:rx tr:when retrnsmt uid timeout inode …".
bool read_listeners(const std::string& path, bool ipv6, std::uint16_t port, std::vector<TcpListener>& found) {
  std::ifstream file(path);
  if (!file) return false;
  std::string line;
  // The first line holds column headings and is skipped unread.
  std::getline(file, line);  // the heading
  while (std::getline(file, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    std::uint64_t inode = 0;
    // A line with too few fields or a non-numeric inode is skipped rather than failing the whole
    // read.
    if (!(fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode)) {
      continue;
    }
    if (state != kListenState) continue;
    auto listener = parse_local_address(local, ipv6);
    if (!listener || listener->port != port) continue;
    char* end = nullptr;
    const unsigned long owner = std::strtoul(uid.c_str(), &end, 10);
    // The uid must parse as a decimal number right to the end of its field, or the line is
    // skipped.
    if (end == uid.c_str() || *end != '\0') continue;
    listener->owner = static_cast<uid_t>(owner);
    listener->inode = inode;
    found.push_back(*listener);
  }
  // True once the file opened, even when no line matched.
  return true;
}

}  // namespace

Result<std::vector<TcpListener>> tcp_listeners_on_port(std::uint16_t port, const std::string& proc_net) {
  std::vector<TcpListener> found;
  const bool ipv4_read = read_listeners(proc_net + "/tcp", false, port, found);
  const bool ipv6_read = read_listeners(proc_net + "/tcp6", true, port, found);
  // One readable table is enough, so a system without tcp6 still gives results.
  if (!ipv4_read && !ipv6_read) return fail("cannot read " + proc_net + "/tcp or " + proc_net + "/tcp6");
  return found;
}

}  // namespace harlune::sys
