#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <cerrno>
#include <string_view>

#include "sys/os_error.hpp"
#include "sys/process/process.hpp"

namespace harlune::sys {
namespace {

using Clock = std::chrono::steady_clock;
// time_point::max() stands for "no limit".
using Deadline = Clock::time_point;
constexpr Deadline kNoDeadline = Deadline::max();

constexpr size_t kChunk = 65536;

// Writing into a pipe whose reader has gone raises SIGPIPE, which would end the
// whole application. Blocked on this thread, the write fails with EPIPE instead,
// and the signal it left pending is taken away before the mask is restored.
class SigpipeBlocked {
 public:
  SigpipeBlocked() {
    sigemptyset(&sigpipe_);
    sigaddset(&sigpipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &sigpipe_, &previous_mask_);
    was_pending_ = pending();
  }
  ~SigpipeBlocked() {
    if (!was_pending_ && pending()) {
      timespec no_wait{};
      sigtimedwait(&sigpipe_, nullptr, &no_wait);
    }
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
  }
  SigpipeBlocked(const SigpipeBlocked&) = delete;
  SigpipeBlocked& operator=(const SigpipeBlocked&) = delete;

 private:
  bool pending() const {
    sigset_t set;
    sigpending(&set);
    return sigismember(&set, SIGPIPE) == 1;
  }
  sigset_t sigpipe_;
  sigset_t previous_mask_;
  bool was_pending_ = false;
};

// Milliseconds for poll(): -1 without a deadline, rounded up so we never spin.
int poll_timeout(const Deadline& deadline) {
  if (deadline == kNoDeadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::max<std::chrono::milliseconds::rep>(left.count(), 0));
}

bool passed(const Deadline& deadline) { return Clock::now() >= deadline; }

struct Streams {
  UniqueFd& input;
  std::string_view pending_input;
  UniqueFd& output;
  std::string& output_text;
  std::optional<std::size_t> output_limit;
  UniqueFd& errors;
  std::string& errors_text;
  std::optional<std::size_t> errors_limit;
};

// True when the text has grown past its limit; it is then cut back to the limit.
bool cut_at_limit(std::string& text, const std::optional<std::size_t>& limit) {
  if (!limit || text.size() <= *limit) return false;
  text.resize(*limit);
  return true;
}

// Returns 0, or the errno of a failed read; end of file closes the pipe.
int drain_once(UniqueFd& pipe, std::string& text) {
  char buffer[kChunk];
  ssize_t count = ::read(pipe.get(), buffer, sizeof buffer);
  if (count > 0) {
    text.append(buffer, static_cast<size_t>(count));
  } else if (count == 0) {
    pipe.reset();
  } else if (errno != EAGAIN && errno != EINTR) {
    return errno;
  }
  return 0;
}

// Returns 0, or the errno of a failed write. A child that stops reading early is
// not an error: the rest of its input is dropped.
int feed_once(UniqueFd& pipe, std::string_view& pending) {
  ssize_t count = ::write(pipe.get(), pending.data(), std::min(pending.size(), kChunk));
  if (count >= 0) {
    pending.remove_prefix(static_cast<size_t>(count));
  } else if (errno == EPIPE) {
    pending = {};
  } else if (errno != EAGAIN && errno != EINTR) {
    return errno;
  }
  if (pending.empty()) pipe.reset();
  return 0;
}

enum class Exchange { Finished, TimedOut, OutputCut };

// Feeds and drains all pipes at once, so neither side can fill a pipe and stall.
Result<Exchange> exchange(Streams streams, const Deadline& deadline) {
  if (streams.input && streams.pending_input.empty()) streams.input.reset();
  while (streams.input || streams.output || streams.errors) {
    if (passed(deadline)) return Exchange::TimedOut;
    pollfd watched[3];
    nfds_t count = 0;
    auto watch = [&](UniqueFd& fd, short events) {
      if (fd) watched[count++] = pollfd{fd.get(), events, 0};
    };
    watch(streams.input, POLLOUT);
    watch(streams.output, POLLIN);
    watch(streams.errors, POLLIN);
    int ready = ::poll(watched, count, poll_timeout(deadline));
    if (ready < 0 && errno != EINTR) return fail(os_error_text(errno));
    if (ready <= 0) continue;

    for (nfds_t i = 0; i < count; ++i) {
      if (watched[i].revents == 0) continue;
      int fd = watched[i].fd;
      int error_number = 0;
      bool cut = false;
      if (fd == streams.input.get()) {
        error_number = feed_once(streams.input, streams.pending_input);
      } else if (fd == streams.output.get()) {
        error_number = drain_once(streams.output, streams.output_text);
        cut = cut_at_limit(streams.output_text, streams.output_limit);
      } else if (fd == streams.errors.get()) {
        error_number = drain_once(streams.errors, streams.errors_text);
        cut = cut_at_limit(streams.errors_text, streams.errors_limit);
      }
      if (error_number) return fail(os_error_text(error_number));
      if (cut) return Exchange::OutputCut;
    }
  }
  return Exchange::Finished;
}

}  // namespace

Result<Completed> run(const Command& command, std::optional<std::chrono::milliseconds> limit) {
  const Deadline deadline = limit ? Clock::now() + *limit : kNoDeadline;
  auto started = Child::start(command, /*allow_pipes=*/true);
  if (!started) return std::move(started).take_error();
  Child child = std::move(started).value();

  Completed completed;
  Result<Exchange> exchanged = Exchange::Finished;
  {
    std::optional<SigpipeBlocked> sigpipe_blocked;
    if (child.stdin_pipe_) sigpipe_blocked.emplace();
    exchanged = exchange(Streams{child.stdin_pipe_, command.stdin_spec.bytes, child.stdout_pipe_,
                                 completed.stdout_text, command.stdout_spec.max_bytes, child.stderr_pipe_,
                                 completed.stderr_text, command.stderr_spec.max_bytes},
                         deadline);
  }
  child.stdin_pipe_.reset();
  child.stdout_pipe_.reset();
  child.stderr_pipe_.reset();

  if (exchanged && *exchanged == Exchange::Finished) {
    if (deadline == kNoDeadline) {
      auto status = child.wait();
      if (!status) return std::move(status).take_error();
      completed.status = *status;
      return completed;
    }
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    auto status = child.wait_for(std::max(left, std::chrono::milliseconds(0)));
    if (!status) return std::move(status).take_error();
    if (*status) {
      completed.status = **status;
      return completed;
    }
  }

  // Over a limit, or the pipes failed: the child must not outlive this call.
  // Failures here mean it is already gone.
  if (command.own_process_group) (void)child.signal_group(SIGKILL);
  (void)child.signal(SIGKILL);
  auto status = child.wait();
  if (!exchanged) return fail(command.program + ": " + exchanged.error());
  if (!status) return std::move(status).take_error();
  completed.status = *status;
  (*exchanged == Exchange::OutputCut ? completed.output_cut : completed.timed_out) = true;
  return completed;
}

}  // namespace harlune::sys
