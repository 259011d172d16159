#pragma once
// Child processes without a shell: arguments are passed as they are.

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.hpp"
#include "sys/unique_fd.hpp"

namespace harlune::sys {

struct Stdin {
  enum class Kind { Inherit, Null, Bytes, Descriptor };
  Kind kind = Kind::Inherit;
  std::string bytes{};  // for Kind::Bytes: written to the child, then the pipe is closed
  int fd = -1;          // for Kind::Descriptor: the child reads from a copy; the caller keeps fd

  static Stdin inherit() { return {}; }
  static Stdin null() { return {Kind::Null, {}}; }
  static Stdin from_bytes(std::string data) { return {Kind::Bytes, std::move(data)}; }
  static Stdin from_fd(int descriptor) { return {Kind::Descriptor, {}, descriptor}; }
};

struct Output {
  enum class Kind { Inherit, Null, Capture, AppendFile, Descriptor };
  Kind kind = Kind::Inherit;
  std::string path{};  // for Kind::AppendFile: as open_for_append in files.hpp
  int fd = -1;         // for Kind::Descriptor: the child writes to a copy; the caller keeps fd
  // For Kind::Capture: the most bytes kept; a child that writes more is ended (see run).
  std::optional<std::size_t> max_bytes{};

  static Output inherit() { return {}; }
  static Output null() { return {Kind::Null, {}}; }
  static Output capture(std::optional<std::size_t> max_bytes = std::nullopt) {
    return {Kind::Capture, {}, -1, max_bytes};
  }
  static Output append_to(std::string file) { return {Kind::AppendFile, std::move(file)}; }
  // For callers that open the file themselves (see open_for_append in files.hpp)
  // to tell an open failure from a start failure.
  static Output to_fd(int descriptor) { return {Kind::Descriptor, {}, descriptor}; }
};

// Every member has a default, so designated initialisers may leave any of them out.
struct Command {
  std::string program{};  // a path, or a bare name looked up on the child's PATH
  std::vector<std::string> args{};
  // Applied over the inherited environment in order; nullopt removes the variable.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes{};
  Stdin stdin_spec{};
  Output stdout_spec{};
  Output stderr_spec{};
  bool own_process_group = false;
  // The child gets SIGTERM when this process dies (Linux). Such children are
  // started from one long-lived thread, since the kernel ties the signal to the
  // thread that forked.
  bool terminate_with_parent = false;
};

struct ExitStatus {
  std::optional<int> code{};    // set when the child exited
  std::optional<int> signal{};  // set when a signal ended it
  bool success() const { return code && *code == 0; }
  // "exit status: 1" / "signal: 9 (SIGKILL)"
  std::string describe() const;
};

struct Completed;

// A running (or finished, not yet reaped) child.
class Child {
 public:
  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  ~Child() = default;  // closes its own pipes; never kills or waits

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }

  // Closes the pipe to the child's standard input first.
  Result<ExitStatus> wait();
  // nullopt while it still runs.
  Result<std::optional<ExitStatus>> try_wait();
  Result<std::optional<ExitStatus>> wait_for(std::chrono::milliseconds limit);
  // How the child ended, nullopt while it runs; it is left unreaped, so its pid
  // and group id cannot be handed to another process meanwhile.
  Result<std::optional<ExitStatus>> peek_exit() const;
  // The child only; once reaped, nothing is sent (its pid may belong to another process).
  Result<void> signal(int signal_number);
  // Its process group, also after the child was reaped; only for own_process_group.
  Result<void> signal_group(int signal_number);

 private:
  friend Result<Child> spawn(const Command& command);
  friend Result<Completed> run(const Command& command,
                               std::optional<std::chrono::milliseconds> limit);
  Child(pid_t pid, bool own_group) : pid_(pid), own_group_(own_group) {}
  static Result<Child> start(const Command& command, bool allow_pipes);

  pid_t pid_ = -1;
  bool own_group_ = false;
  std::optional<ExitStatus> status_;
  UniqueFd stdin_pipe_;   // Stdin::Bytes (run only)
  UniqueFd stdout_pipe_;  // Output::Capture (run only)
  UniqueFd stderr_pipe_;
};

// Starts the command; the error text names the program and the system error:
// "/opt/x/engine: No such file or directory (os error 2)".
// Stdin::Bytes and Output::Capture are for run() only.
Result<Child> spawn(const Command& command);

// A start failure of `command` (from spawn or run) without the program's name in
// front: the system's text alone, for messages that name the program their own way.
std::string start_failure_text(const Command& command, const std::string& error);

struct Completed {
  ExitStatus status;
  std::string stdout_text;
  std::string stderr_text;
  bool timed_out = false;   // the limit passed and the child was killed
  bool output_cut = false;  // a captured stream passed its max_bytes: kept up to them, the child killed
};

// Runs the command to its end, feeding stdin and collecting captured output.
// With a limit, a child that overruns it is killed (SIGKILL; its group too when it
// has its own) and reaped; so is a child that writes more than a capture's max_bytes.
Result<Completed> run(const Command& command,
                      std::optional<std::chrono::milliseconds> limit = std::nullopt);

}  // namespace harlune::sys
