#pragma once
// The processes that make up a launched program's tree, read from procfs (Linux).
//
// The tree of `root` is root itself, every process in root's process group and
// every descendant of root by the parent pids in /proc/<pid>/stat. Under a child
// subreaper root (see tree_keeper.hpp) that covers whatever the program starts:
// a process that leaves its group or session stays a descendant, and one whose
// parent exits is re-parented to root. The caller keeps root unreaped, so neither
// its pid nor its group id can pass to another process meanwhile.

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace harlune::sys {

struct TreeMember {
  pid_t pid = 0;
  std::uint64_t start_time = 0;  // clock ticks after boot: with the pid, names one process for good
};

// The tree of `root`, root first; nullopt when `proc` cannot be listed.
std::optional<std::vector<TreeMember>> process_tree(pid_t root, const std::string& proc = "/proc");

// Sends `signal_number` to every member of root's tree but root itself. Each is signalled
// through a pidfd opened after it was found and checked against its start time, so a
// pid that passed to another process meanwhile is left alone. False when `proc`
// cannot be listed.
bool signal_process_tree(pid_t root, int signal_number, const std::string& proc = "/proc");

}  // namespace harlune::sys
