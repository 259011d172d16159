#pragma once
// Runs a program so that everything it starts ends with it, however this process ends.
//
// The program runs under a keeper (harlune-tree-keeper, beside the running executable):
// a child subreaper in a process group of its own, which starts the program in that
// group and reads a socket whose other end only this process holds. The program's
// tree (see process_tree.hpp) is the keeper's: what leaves the group or the session
// stays a descendant, and what loses its parent is re-parented to the keeper. The
// keeper lives as long as any descendant and then exits as the program did. When the
// socket closes (end(), or this process dies, kill -9 included) the keeper sends the
// tree SIGTERM, then SIGKILL about 2 s later to whatever is left, and exits.

#include <sys/types.h>

#include <chrono>
#include <optional>

#include "base/result.hpp"
#include "sys/process/process.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

class KeptTree {
 public:
  // Starts `command` under a keeper. The program's standard input is /dev/null; its
  // output goes where the command says; own_process_group and terminate_with_parent
  // are the keeper's to decide. A start failure reads as spawn's would.
  static Result<KeptTree> start(const Command& command);

  KeptTree(KeptTree&&) noexcept = default;
  KeptTree& operator=(KeptTree&&) noexcept = default;
  // Dropped without end(): the socket closes and the keeper ends the tree.
  ~KeptTree() = default;

  // The keeper: the root of the tree and the leader of its group, unreaped until end().
  pid_t root() const { return keeper_.pid(); }
  pid_t program_pid() const { return program_; }

  // How the program ended once its whole tree has; nullopt while any of it lives.
  Result<std::optional<ExitStatus>> peek_exit() const { return keeper_.peek_exit(); }

  // Ends the tree and reaps the keeper (bounded); how the program ended, when that could be learnt.
  std::optional<ExitStatus> end();

 private:
  KeptTree(Child keeper, pid_t program, UniqueFd lifeline)
      : keeper_(std::move(keeper)), program_(program), lifeline_(std::move(lifeline)) {}

  Child keeper_;
  pid_t program_ = -1;
  UniqueFd lifeline_;  // our end of the keeper's socket
};

// The grace between the keeper's SIGTERM and its SIGKILL.
inline constexpr std::chrono::seconds kTreeGracePeriod{2};

// The keeper's name; it is looked for beside the running executable.
inline constexpr const char* kTreeKeeperName = "harlune-tree-keeper";

}  // namespace harlune::sys
