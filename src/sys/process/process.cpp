/*
 * Starts child processes and tracks them until they are reaped. Child::start checks whether pipes
 * are allowed, builds the launch plan and prepares a descriptor for each standard stream. It then
 * forks, either directly or on the launcher thread when the child must die with this process, and
 * hands this process's pipe ends to the Child. The wait methods cache the first reaped status in
 * status_. Later waits return that cached status, and signal then sends nothing, because the pid
 * may by then belong to another process.
 */
#include "sys/process/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "sys/files/files.hpp"
#include "sys/process/launch.hpp"
#include "sys/process/launcher_thread.hpp"
#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

using Clock = std::chrono::steady_clock;

ExitStatus exit_status_from(int wait_status) {
  ExitStatus status;
  // A stopped or continued status matches neither macro, so it sets neither field and describe
  // reports it as unknown.
  if (WIFEXITED(wait_status)) status.code = WEXITSTATUS(wait_status);
  if (WIFSIGNALED(wait_status)) status.signal = WTERMSIG(wait_status);
  return status;
}

Result<UniqueFd> open_null(int flags) {
  UniqueFd fd(::open("/dev/null", flags | O_CLOEXEC));
  if (!fd) return fail("/dev/null: " + os_error_text(errno));
  return above_standard_streams(std::move(fd));
}

struct Pipe {
  UniqueFd read_end;
  UniqueFd write_end;
};

// Both ends close on exec; this process's end does not block.
Result<Pipe> make_pipe(bool child_reads) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  Pipe pipe{UniqueFd(ends[0]), UniqueFd(ends[1])};
  // With child_reads the child gets the read end (stdin bytes); otherwise it gets the write end
  // (captured output).
  UniqueFd& child_end = child_reads ? pipe.read_end : pipe.write_end;
  UniqueFd& own_end = child_reads ? pipe.write_end : pipe.read_end;
  auto lifted = above_standard_streams(std::move(child_end));
  if (!lifted) return std::move(lifted).take_error();
  child_end = std::move(lifted).value();
  // Our end is non-blocking because run's exchange loop polls it and treats EAGAIN as "try again
  // later".
  if (::fcntl(own_end.get(), F_SETFL, O_NONBLOCK) != 0) return fail(os_error_text(errno));
  return pipe;
}

// The descriptor the child gets for one of its standard streams, and our end of a pipe to it.
struct StreamEnds {
  UniqueFd for_child;
  UniqueFd for_us;
};

Result<StreamEnds> prepare_output(const Output& output, const std::string& program) {
  switch (output.kind) {
    case Output::Kind::Inherit:
      // Both ends empty: nothing is set up for this stream.
      return StreamEnds{};
    case Output::Kind::Null: {
      auto null = open_null(O_WRONLY);
      if (!null) return std::move(null).take_error();
      return StreamEnds{std::move(null).value(), {}};
    }
    case Output::Kind::Capture: {
      auto pipe = make_pipe(/*child_reads=*/false);
      if (!pipe) return std::move(pipe).take_error();
      return StreamEnds{std::move(pipe->write_end), std::move(pipe->read_end)};
    }
    case Output::Kind::AppendFile: {
      auto file = open_for_append(output.path);
      if (!file) return fail("cannot open " + output.path + " for the output of " + program + ": " +
                             file.error());
      auto lifted = above_standard_streams(std::move(file).value());
      if (!lifted) return std::move(lifted).take_error();
      return StreamEnds{std::move(lifted).value(), {}};
    }
    case Output::Kind::Descriptor: {
      // F_DUPFD_CLOEXEC with minimum 3 gives a copy numbered 3 or higher that closes on exec. The
      // caller's descriptor stays open and untouched, and the copy cannot occupy a standard stream
      // number.
      UniqueFd copy(::fcntl(output.fd, F_DUPFD_CLOEXEC, 3));
      if (!copy) return fail("output descriptor " + std::to_string(output.fd) + " for " + program +
                             ": " + os_error_text(errno));
      return StreamEnds{std::move(copy), {}};
    }
  }
  // Reached only for a Kind value outside the listed enumerators.
  return fail("unknown output kind");
}

Result<StreamEnds> prepare_input(const Stdin& input) {
  switch (input.kind) {
    case Stdin::Kind::Inherit:
      return StreamEnds{};
    case Stdin::Kind::Null: {
      auto null = open_null(O_RDONLY);
      if (!null) return std::move(null).take_error();
      return StreamEnds{std::move(null).value(), {}};
    }
    case Stdin::Kind::Bytes: {
      auto pipe = make_pipe(/*child_reads=*/true);
      if (!pipe) return std::move(pipe).take_error();
      return StreamEnds{std::move(pipe->read_end), std::move(pipe->write_end)};
    }
    case Stdin::Kind::Descriptor: {
      UniqueFd copy(::fcntl(input.fd, F_DUPFD_CLOEXEC, 3));
      if (!copy) return fail("input descriptor " + std::to_string(input.fd) + ": " + os_error_text(errno));
      return StreamEnds{std::move(copy), {}};
    }
  }
  return fail("unknown input kind");
}

bool uses_pipes(const Command& command) {
  return command.stdin_spec.kind == Stdin::Kind::Bytes ||
         command.stdout_spec.kind == Output::Kind::Capture ||
         command.stderr_spec.kind == Output::Kind::Capture;
}

}  // namespace

std::string ExitStatus::describe() const {
  if (code) return "exit status: " + std::to_string(*code);
  if (signal) {
    std::string text = "signal: " + std::to_string(*signal);
    // sigabbrev_np gives null for an unknown number, which then prints without a name; 9 gives
    // "signal: 9 (SIGKILL)".
    if (const char* name = sigabbrev_np(*signal)) text += std::string(" (SIG") + name + ")";
    return text;
  }
  return "unknown exit status";
}

// The moved-from object gets pid -1, so its wait and signal calls fail with "no child process" and
// do not act on the moved child.
Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      own_group_(other.own_group_),
      status_(std::exchange(other.status_, std::nullopt)),
      stdin_pipe_(std::move(other.stdin_pipe_)),
      stdout_pipe_(std::move(other.stdout_pipe_)),
      stderr_pipe_(std::move(other.stderr_pipe_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    pid_ = std::exchange(other.pid_, -1);
    own_group_ = other.own_group_;
    status_ = std::exchange(other.status_, std::nullopt);
    stdin_pipe_ = std::move(other.stdin_pipe_);
    stdout_pipe_ = std::move(other.stdout_pipe_);
    stderr_pipe_ = std::move(other.stderr_pipe_);
  }
  return *this;
}

Result<ExitStatus> Child::wait() {
  if (status_) return *status_;
  if (pid_ <= 0) return fail("no child process to wait for");
  // A child that reads its input to the end would otherwise wait for us forever.
  stdin_pipe_.reset();
  int wait_status = 0;
  // Interrupted waits are retried; any other error leaves status_ unset, so a later call tries
  // again.
  while (::waitpid(pid_, &wait_status, 0) < 0) {
    if (errno != EINTR) return fail("wait for process " + std::to_string(pid_) + ": " +
                                    os_error_text(errno));
  }
  status_ = exit_status_from(wait_status);
  return *status_;
}

Result<std::optional<ExitStatus>> Child::try_wait() {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process to wait for");
  int wait_status = 0;
  pid_t result;
  while ((result = ::waitpid(pid_, &wait_status, WNOHANG)) < 0) {
    if (errno != EINTR) return fail("wait for process " + std::to_string(pid_) + ": " +
                                    os_error_text(errno));
  }
  // WNOHANG returns 0 while the child still runs.
  if (result == 0) return std::optional<ExitStatus>();
  status_ = exit_status_from(wait_status);
  return status_;
}

Result<std::optional<ExitStatus>> Child::wait_for(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto finished = try_wait();
  if (!finished || *finished) return finished;

  // A pidfd becomes readable when the process ends; without one, poll the
  // status with short sleeps.
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
  for (;;) {
    // Rounded up, so 0.3 ms left becomes 1 ms rather than 0. The loop therefore does not spin, and
    // it ends only after the deadline has really passed.
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    // One final check at the deadline, so a child that ended just then is still reaped.
    if (left.count() <= 0) return try_wait();
    if (pidfd) {
      pollfd watch{pidfd.get(), POLLIN, 0};
      int ready = ::poll(&watch, 1, static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
      // A timeout or an interrupt loops back; the remaining time is then recomputed, and the
      // deadline check makes the final try_wait.
      if (ready <= 0) continue;
    } else {
      // Sleeps at most 5 ms, so an exit is noticed within about that long.
      std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
    }
    finished = try_wait();
    if (!finished || *finished) return finished;
  }
}

Result<std::optional<ExitStatus>> Child::peek_exit() const {
  if (status_) return status_;
  if (pid_ <= 0) return fail("no child process to wait for");
  // Zeroed beforehand because waitid with WNOHANG leaves si_pid at 0 when no child has exited yet.
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie and status_ unset, so a later wait or try_wait still reaps
  // it.
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) < 0) {
    if (errno != EINTR) return fail("wait for process " + std::to_string(pid_) + ": " + os_error_text(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  ExitStatus status;
  if (info.si_code == CLD_EXITED) {
    status.code = info.si_status;
  } else {
    // Any other exit code (killed, dumped) reports the signal that ended it.
    status.signal = info.si_status;
  }
  return std::optional<ExitStatus>(status);
}

Result<void> Child::signal(int signal_number) {
  if (status_) return {};
  if (pid_ <= 0) return fail("no child process to signal");
  if (::kill(pid_, signal_number) != 0) {
    return fail("signal process " + std::to_string(pid_) + ": " + os_error_text(errno));
  }
  return {};
}

Result<void> Child::signal_group(int signal_number) {
  if (pid_ <= 0) return fail("no child process to signal");
  if (!own_group_) {
    return fail("process " + std::to_string(pid_) + " has no process group of its own; "
                "start it with own_process_group to signal its group");
  }
  // A negative pid addresses the process group whose id is pid_. This works after the child was
  // reaped, as long as a member of the group remains.
  if (::kill(-pid_, signal_number) != 0) {
    return fail("signal process group " + std::to_string(pid_) + ": " + os_error_text(errno));
  }
  return {};
}

Result<Child> Child::start(const Command& command, bool allow_pipes) {
  if (!allow_pipes && uses_pipes(command)) {
    return fail(command.program + ": standard input bytes and captured output need run(), "
                "not spawn()");
  }
  auto plan = plan_launch(command);
  if (!plan) return std::move(plan).take_error();

  auto input = prepare_input(command.stdin_spec);
  if (!input) return fail(command.program + ": " + input.error());
  auto output = prepare_output(command.stdout_spec, command.program);
  if (!output) return std::move(output).take_error();
  auto errors = prepare_output(command.stderr_spec, command.program);
  if (!errors) return std::move(errors).take_error();
  // The for_child descriptors are closed when input, output and errors go out of scope at return.
  // From then on only the child holds them, so our read end of a capture pipe sees end of file
  // when the child and its inheritors close theirs.
  plan->stdio = {input->for_child.get(), output->for_child.get(), errors->for_child.get()};

  // Stays this error if the job never ran.
  Result<pid_t> started = fail("the launcher did not run");
  if (command.terminate_with_parent) {
    // Capturing by reference works because run_on_launcher_thread returns only after the job has
    // finished.
    auto handed_over = run_on_launcher_thread([&] { started = fork_and_exec(*plan); });
    if (!handed_over) return fail(command.program + ": " + handed_over.error());
  } else {
    started = fork_and_exec(*plan);
  }
  if (!started) return std::move(started).take_error();

  // own_group_ is taken from the command. signal_group relies on it to decide whether the negative
  // pid names this child's own group.
  Child child(*started, command.own_process_group);
  child.stdin_pipe_ = std::move(input->for_us);
  child.stdout_pipe_ = std::move(output->for_us);
  child.stderr_pipe_ = std::move(errors->for_us);
  return child;
}

// Rejects Bytes stdin and Capture outputs, since nothing here would feed or drain those pipes.
Result<Child> spawn(const Command& command) { return Child::start(command, /*allow_pipes=*/false); }

std::string start_failure_text(const Command& command, const std::string& error) {
  const std::string named = command.program + ": ";
  // For program "/opt/x/engine" and error "/opt/x/engine: No such file or directory (os error 2)",
  // this returns "No such file or directory (os error 2)". An error without that prefix is
  // returned unchanged.
  return error.starts_with(named) ? error.substr(named.size()) : error;
}

}  // namespace harlune::sys
