#pragma once
// Internal: turning a Command into a started process (fork and exec).

#include <sys/types.h>

#include <array>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "sys/process/process.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

// Everything the child needs, prepared before the fork: after it only
// async-signal-safe calls are allowed in the child.
struct LaunchPlan {
  std::string program;     // as the command gave it; argv[0] and messages
  std::string executable;  // the resolved path that is executed
  std::vector<std::string> arguments;
  std::vector<std::string> environment;  // "NAME=value"
  std::array<int, 3> stdio{-1, -1, -1};  // descriptors (all >= 3) for 0, 1, 2; -1 inherits
  bool own_process_group = false;
  bool terminate_with_parent = false;
};

// Checks the texts, applies the environment changes and looks the program up on
// the child's PATH. The stdio slots are left for the caller to fill.
Result<LaunchPlan> plan_launch(const Command& command);

// Forks and execs; an exec failure in the child comes back as the error
// "<program>: <system error>".
Result<pid_t> fork_and_exec(const LaunchPlan& plan);

// Moves a descriptor out of the 0..2 range (possible when this process runs with
// a standard stream closed), so installing it in the child cannot clobber another.
Result<UniqueFd> above_standard_streams(UniqueFd fd);

}  // namespace harlune::sys
