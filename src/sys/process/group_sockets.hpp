#pragma once
// The sockets a process group and the leader's descendants hold open (Linux: the
// /proc/<pid>/fd links "socket:[inode]" of its members). macOS would list them with libproc; not built here.

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace harlune::sys {

struct GroupSockets {
  std::vector<std::uint64_t> inodes;
  // False when a member's descriptors could not be read, so some sockets may be missing.
  bool complete = true;
};

// The members are the process tree of `leader` (see process_tree.hpp): itself, its
// group and its descendants; `proc` is where procfs is mounted.
GroupSockets group_socket_inodes(pid_t leader, const std::string& proc = "/proc");

}  // namespace harlune::sys
