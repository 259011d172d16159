#include "sys/process/process_tree.hpp"

#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string_view>
#include <system_error>

#include "base/text.hpp"
#include "sys/files/files.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t kStatLimit = 4096;

struct ProcessIds {
  pid_t parent = 0;
  pid_t group = 0;
  std::uint64_t start_time = 0;
};

// A stat line is "pid (comm) state ppid pgrp session tty tpgid flags minflt cminflt majflt
// cmajflt utime stime cutime cstime priority nice threads itrealvalue starttime …";
// comm may hold spaces and parentheses.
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
  std::string skipped;
  for (int field = 6; field < 22; ++field) {
    if (!(fields >> skipped)) return std::nullopt;
  }
  if (!(fields >> ids.start_time)) return std::nullopt;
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

}  // namespace

std::optional<std::vector<TreeMember>> process_tree(pid_t root, const std::string& proc) {
  std::error_code error;
  fs::directory_iterator entries(proc, error);
  if (error) return std::nullopt;
  std::map<pid_t, ProcessIds> processes;
  for (const auto& entry : entries) {
    const auto pid = parse_decimal<pid_t>(entry.path().filename().native());
    if (!pid) continue;
    // One whose stat cannot be read is kept, a member only if it is root.
    processes.emplace(*pid, ids_of(entry.path()).value_or(ProcessIds{}));
  }
  std::vector<TreeMember> members{{root, 0}};
  for (const auto& [pid, ids] : processes) {
    if (pid == root) {
      members.front().start_time = ids.start_time;
    } else if (ids.group == root || descends_from(pid, root, processes)) {
      members.push_back({pid, ids.start_time});
    }
  }
  return members;
}

bool signal_process_tree(pid_t root, int signal_number, const std::string& proc) {
  const auto members = process_tree(root, proc);
  if (!members) return false;
  for (const TreeMember& member : *members) {
    if (member.pid == root) continue;
    UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, member.pid, 0)));
    const int open_error = pidfd ? 0 : errno;
    // Once the pidfd is open, a stat with the same start time shows that it names the member found.
    const auto now = ids_of(fs::path(proc) / std::to_string(member.pid));
    if (!now || now->start_time != member.start_time) continue;
    if (pidfd) {
      (void)::syscall(SYS_pidfd_send_signal, pidfd.get(), signal_number, nullptr, 0);
    } else if (open_error == ENOSYS) {  // a kernel before 5.3: the check above is all there is
      (void)::kill(member.pid, signal_number);
    }
  }
  return true;
}

}  // namespace harlune::sys
