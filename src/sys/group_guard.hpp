#pragma once
// Ends a process group when this process ends, however it ends (kill -9 included).
//
// A small /bin/sh process, in a process group of its own, reads a pipe whose
// write end only this process holds. When this process dies the pipe reaches
// end-of-file and the guard sends the group SIGTERM, then SIGKILL about 2 s later.

#include <sys/types.h>

#include <optional>

#include "base/result.hpp"
#include "sys/process.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

class GroupGuard {
 public:
  // The caller keeps the group's leader unreaped until dismiss() has returned,
  // so the group id cannot pass to another process while the guard watches it.
  static Result<GroupGuard> start(pid_t group);
  // A guard that watches nothing.
  GroupGuard() = default;

  GroupGuard(GroupGuard&&) noexcept = default;
  GroupGuard& operator=(GroupGuard&&) noexcept = default;
  GroupGuard(const GroupGuard&) = delete;
  GroupGuard& operator=(const GroupGuard&) = delete;
  // Dropped without dismiss(): the pipe closes and the guard ends the group.
  ~GroupGuard() = default;

  // Ends and reaps the guard before it has touched the group; returns within about a second.
  void dismiss();

  pid_t pid() const { return guard_ ? guard_->pid() : -1; }

 private:
  GroupGuard(Child guard, UniqueFd lifeline) : guard_(std::move(guard)), lifeline_(std::move(lifeline)) {}

  std::optional<Child> guard_;
  UniqueFd lifeline_;  // our end of the pipe, closed last
};

}  // namespace harlune::sys
