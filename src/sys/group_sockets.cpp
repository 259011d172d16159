#include "sys/group_sockets.hpp"

#include <charconv>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <system_error>

#include "sys/files.hpp"

namespace harlune::sys {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStatLimit = 4096;

template <typename Number>
std::optional<Number> parse_number(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

struct ProcessIds {
  pid_t parent = 0;
  pid_t group = 0;
};

// A stat line is "pid (comm) state ppid pgrp …"; comm may hold spaces and parentheses.
std::optional<ProcessIds> ids_of(const fs::path& process) {
  const auto stat = read_file((process / "stat").string(), kStatLimit);
  if (!stat || stat->too_large) return std::nullopt;
  const std::string_view line = stat->bytes;
  const auto after_comm = line.rfind(')');
  if (after_comm == std::string_view::npos) return std::nullopt;
  std::istringstream fields(std::string(line.substr(after_comm + 1)));
  std::string state;
  ProcessIds ids;
  if (!(fields >> state >> ids.parent >> ids.group)) return std::nullopt;
  return ids;
}

// Follows the parents up from `pid`; bounded, so a table read while processes come and go cannot loop.
bool descends_from(pid_t pid, pid_t ancestor, const std::map<pid_t, ProcessIds>& processes) {
  for (std::size_t step = 0; step <= processes.size(); ++step) {
    const auto found = processes.find(pid);
    if (found == processes.end()) return false;
    pid = found->second.parent;
    if (pid == ancestor) return true;
  }
  return false;
}

// False when the descriptors cannot be read; a process that has gone meanwhile holds none.
bool add_socket_inodes(const fs::path& process, std::vector<std::uint64_t>& inodes) {
  std::error_code error;
  fs::directory_iterator fds(process / "fd", error);
  if (error) return error == std::errc::no_such_file_or_directory;
  constexpr std::string_view kPrefix = "socket:[";
  for (const auto& fd : fds) {
    const fs::path target = fs::read_symlink(fd.path(), error);
    if (error) continue;  // closed meanwhile
    const std::string_view link = target.native();
    if (!link.starts_with(kPrefix) || !link.ends_with(']')) continue;
    if (const auto inode = parse_number<std::uint64_t>(link.substr(kPrefix.size(), link.size() - kPrefix.size() - 1))) {
      inodes.push_back(*inode);
    }
  }
  return true;
}

}  // namespace

GroupSockets group_socket_inodes(pid_t leader, const std::string& proc) {
  GroupSockets sockets;
  std::error_code error;
  fs::directory_iterator entries(proc, error);
  if (error) {
    sockets.complete = false;
    return sockets;
  }
  std::map<pid_t, ProcessIds> processes;
  for (const auto& entry : entries) {
    const auto pid = parse_number<pid_t>(entry.path().filename().native());
    if (!pid) continue;
    // One whose stat cannot be read is kept, a member only if it is the leader.
    processes.emplace(*pid, ids_of(entry.path()).value_or(ProcessIds{}));
  }
  for (const auto& [pid, ids] : processes) {
    // A worker that left the group (setsid) still descends from the leader.
    if (pid != leader && ids.group != leader && !descends_from(pid, leader, processes)) continue;
    if (!add_socket_inodes(fs::path(proc) / std::to_string(pid), sockets.inodes)) sockets.complete = false;
  }
  return sockets;
}

}  // namespace harlune::sys
