// harlune-tree-keeper -- PROGRAM [ARGUMENT…]
//
// Started by sys::KeptTree with a stream socket as standard input. Starts PROGRAM as
// a child subreaper, so every descendant stays its own, reports "started <pid>" or
// "failed <reason>" on the socket, and then lives as long as any descendant does,
// exiting as PROGRAM did. When the socket closes it sends the tree SIGTERM, and after
// the grace SIGKILL to whatever is left.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <string>

#include "sys/os_error.hpp"
#include "sys/process/process.hpp"
#include "sys/process/process_tree.hpp"
#include "sys/process/tree_keeper.hpp"

namespace {

using namespace harlune::sys;
using Clock = std::chrono::steady_clock;

constexpr int kLifeline = 0;
// Rounds of SIGKILL for members started while the last ones were ended.
constexpr auto kKillRoundsLimit = std::chrono::seconds(1);
constexpr auto kKillRound = std::chrono::milliseconds(50);

void report(const std::string& line) {
  const std::string text = line + "\n";
  // MSG_NOSIGNAL: a starter that is gone must not end the keeper.
  (void)::send(kLifeline, text.data(), text.size(), MSG_NOSIGNAL);
}

class Keeper {
 public:
  explicit Keeper(int children) : children_(children) {}

  void start(const Command& command) {
    auto started = spawn(command);
    if (!started) {
      report("failed " + started.error());
      ::_exit(127);
    }
    program_ = started->pid();
    report("started " + std::to_string(program_));
  }

  [[noreturn]] void watch() {
    for (;;) {
      pollfd watched[2] = {{kLifeline, POLLIN, 0}, {children_, POLLIN, 0}};
      if (::poll(watched, 2, -1) < 0 && errno != EINTR) end_tree();
      if (watched[1].revents != 0 && !reap()) exit_as_program();
      if (watched[0].revents != 0 && lifeline_closed()) end_tree();
    }
  }

 private:
  // False once no child is left: every descendant has been reaped.
  bool reap() {
    drain_children_signal();
    for (;;) {
      int status = 0;
      const pid_t ended = ::waitpid(-1, &status, WNOHANG);
      if (ended > 0) {
        if (ended == program_) program_status_ = status;
        continue;
      }
      if (ended == 0) return true;
      if (errno != EINTR) return false;
    }
  }

  void drain_children_signal() {
    signalfd_siginfo info;
    while (::read(children_, &info, sizeof info) > 0) {
    }
  }

  bool lifeline_closed() {
    char bytes[256];
    const ssize_t count = ::read(kLifeline, bytes, sizeof bytes);
    return count == 0 || (count < 0 && errno != EINTR && errno != EAGAIN);
  }

  // True when every descendant has been reaped by `deadline`.
  bool all_reaped_by(Clock::time_point deadline) {
    for (;;) {
      if (!reap()) return true;
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return false;
      pollfd watched{children_, POLLIN, 0};
      (void)::poll(&watched, 1, static_cast<int>(left.count()));
    }
  }

  [[noreturn]] void end_tree() {
    const pid_t self = ::getpid();
    (void)signal_process_tree(self, SIGTERM);
    if (all_reaped_by(Clock::now() + kTreeGracePeriod)) exit_as_program();
    const auto last = Clock::now() + kKillRoundsLimit;
    while (Clock::now() < last) {
      (void)signal_process_tree(self, SIGKILL);
      if (all_reaped_by(Clock::now() + kKillRound)) break;
    }
    exit_as_program();
  }

  // The starter reads how the program ended from the keeper's own exit.
  [[noreturn]] void exit_as_program() {
    if (program_status_ && WIFSIGNALED(*program_status_)) {
      const int signal_number = WTERMSIG(*program_status_);
      const rlimit no_core{0, 0};
      (void)::setrlimit(RLIMIT_CORE, &no_core);
      (void)::signal(signal_number, SIG_DFL);
      sigset_t only;
      sigemptyset(&only);
      sigaddset(&only, signal_number);
      (void)::sigprocmask(SIG_UNBLOCK, &only, nullptr);
      (void)::raise(signal_number);
      ::_exit(128 + signal_number);  // a signal whose default is to be ignored
    }
    ::_exit(program_status_ && WIFEXITED(*program_status_) ? WEXITSTATUS(*program_status_) : 1);
  }

  int children_;
  pid_t program_ = -1;
  std::optional<int> program_status_;
};

// Standard output and error now belong to the program alone (a pipe reaches end-of-file
// when the program's tree is gone, not when the keeper is).
void let_go_of_output() {
  const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
  if (null < 0) return;
  (void)::dup2(null, STDOUT_FILENO);
  (void)::dup2(null, STDERR_FILENO);
  ::close(null);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3 || std::strcmp(argv[1], "--") != 0) {
    static const char usage[] = "usage: harlune-tree-keeper -- PROGRAM [ARGUMENT...]\n";
    (void)!::write(STDERR_FILENO, usage, sizeof usage - 1);
    return 2;
  }
  if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
    report(std::string("failed cannot become a child subreaper: ") + os_error_text(errno));
    return 127;
  }
  // Only the lifeline decides: a signal to the group or a hang-up does not end the keeper.
  sigset_t held;
  sigemptyset(&held);
  for (const int signal_number : {SIGCHLD, SIGTERM, SIGINT, SIGHUP}) sigaddset(&held, signal_number);
  if (::sigprocmask(SIG_BLOCK, &held, nullptr) != 0) return 127;
  sigset_t child_ended;
  sigemptyset(&child_ended);
  sigaddset(&child_ended, SIGCHLD);
  const int children = ::signalfd(-1, &child_ended, SFD_NONBLOCK | SFD_CLOEXEC);
  if (children < 0) {
    report(std::string("failed cannot watch for ended children: ") + os_error_text(errno));
    return 127;
  }

  Command command{
      .program = argv[2],
      .stdin_spec = Stdin::null(),
      .stdout_spec = Output::inherit(),
      .stderr_spec = Output::inherit(),
      // Should the keeper itself be killed, the program is told to end.
      .terminate_with_parent = true,
  };
  for (int index = 3; index < argc; ++index) command.args.emplace_back(argv[index]);

  Keeper keeper(children);
  keeper.start(command);
  let_go_of_output();
  keeper.watch();
}
