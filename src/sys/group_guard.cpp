#include "sys/group_guard.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

// $1 is the group. The read returns only at end-of-file, since nothing is ever
// written. Terminal and hang-up signals are ignored: only the pipe decides. One
// sleep makes the grace period, so a busy machine cannot stretch it much.
constexpr const char* kGuardScript =
    "trap '' HUP INT TERM\n"
    "while read -r _; do :; done\n"
    "kill -TERM -$1 2>/dev/null || exit 0\n"
    "sleep 2\n"
    "kill -KILL -$1 2>/dev/null\n";

constexpr auto kReapLimit = std::chrono::seconds(1);

}  // namespace

Result<GroupGuard> GroupGuard::start(pid_t group) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);

  Command command{
      .program = "/bin/sh",
      .args = {"-c", kGuardScript, "harlune-group-guard", std::to_string(group)},
      .stdin_spec = Stdin::from_fd(read_end.get()),
      .stdout_spec = Output::null(),
      .stderr_spec = Output::null(),
      // Out of this process's group, so a signal to it (Ctrl+C) does not reach the guard.
      .own_process_group = true,
  };
  auto guard = spawn(command);
  if (!guard) return std::move(guard).take_error();
  return GroupGuard(std::move(*guard), std::move(write_end));
}

void GroupGuard::dismiss() {
  if (guard_) {
    // The pipe is still open, so the guard has not acted; its group is its own.
    (void)guard_->signal_group(SIGKILL);
    (void)guard_->wait_for(kReapLimit);
    guard_.reset();
  }
  lifeline_.reset();
}

}  // namespace harlune::sys
