#include "sys/files/log_pump.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "sys/os_error.hpp"

namespace harlune::sys {
namespace {

// One read per ready pipe and round, so a pipe that floods cannot starve the others.
constexpr std::size_t kReadSize = 64 * 1024;
// What a flush takes from one pipe at most: more than a pipe holds, less than a flood sends.
constexpr std::size_t kFlushReadMax = 1 << 20;

class LogPump {
 public:
  LogPump() {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    wake_read_.reset(ends[0]);
    wake_write_.reset(ends[1]);
    std::thread([this] { serve(); }).detach();
  }

  void add(UniqueFd source, RotatingLog log) {
    std::lock_guard lock(mutex_);
    arrived_.push_back(Source{std::move(source), std::move(log)});
    wake();
  }

  void flush(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    const std::uint64_t ticket = ++flushes_asked_;
    wake();
    flushed_.wait_for(lock, limit, [&] { return flushes_done_ >= ticket; });
  }

 private:
  struct Source {
    UniqueFd pipe;
    RotatingLog log;
    bool open = true;
  };

  // A full wake pipe already holds a wake-up, so a failed write loses nothing.
  void wake() {
    const char byte = 0;
    (void)!::write(wake_write_.get(), &byte, 1);
  }

  enum class Read { Some, Nothing, Ended };

  // Takes what one read gives into the log; Ended once the pipe has no writer left, or fails.
  static Read pump_once(Source& source, char* buffer) {
    const ssize_t count = ::read(source.pipe.get(), buffer, kReadSize);
    if (count > 0) {
      source.log.append(std::string_view(buffer, static_cast<std::size_t>(count)));
      return Read::Some;
    }
    return count < 0 && (errno == EAGAIN || errno == EINTR) ? Read::Nothing : Read::Ended;
  }

  static void pump_until_empty(Source& source, char* buffer) {
    for (std::size_t taken = 0; source.open && taken < kFlushReadMax; taken += kReadSize) {
      const Read read = pump_once(source, buffer);
      source.open = read != Read::Ended;
      if (read != Read::Some) return;
    }
  }

  [[noreturn]] void serve() {
    // Signals meant for the application go to its other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    std::vector<char> buffer(kReadSize);
    std::vector<Source> sources;
    std::vector<pollfd> polled;
    for (;;) {
      polled.assign(1, pollfd{wake_read_.get(), POLLIN, 0});
      for (const Source& source : sources) polled.push_back(pollfd{source.pipe.get(), POLLIN, 0});
      if (::poll(polled.data(), polled.size(), -1) < 0) {
        // Out of memory for the poll set: try again in a moment rather than spin.
        if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        continue;
      }

      std::uint64_t flush_ticket = 0;
      if (polled[0].revents != 0) {
        char drained[256];
        while (::read(wake_read_.get(), drained, sizeof drained) > 0) {
        }
        std::lock_guard lock(mutex_);
        for (Source& source : arrived_) sources.push_back(std::move(source));
        arrived_.clear();
        if (flushes_asked_ > flushes_done_) flush_ticket = flushes_asked_;
      }
      // Sources that arrived in this round come after the polled ones.
      for (std::size_t i = 1; i < polled.size(); ++i) {
        if (polled[i].revents != 0) sources[i - 1].open = pump_once(sources[i - 1], buffer.data()) != Read::Ended;
      }
      if (flush_ticket != 0) {
        for (Source& source : sources) pump_until_empty(source, buffer.data());
        std::lock_guard lock(mutex_);
        flushes_done_ = flush_ticket;
        flushed_.notify_all();
      }
      std::erase_if(sources, [](const Source& source) { return !source.open; });
    }
  }

  UniqueFd wake_read_;
  UniqueFd wake_write_;
  std::mutex mutex_;
  std::condition_variable flushed_;
  std::vector<Source> arrived_;
  std::uint64_t flushes_asked_ = 0;
  std::uint64_t flushes_done_ = 0;
};

std::mutex pump_start_mutex;
// Never deleted: the thread drains until the process ends.
LogPump* pump = nullptr;

LogPump& started_pump() {
  std::lock_guard lock(pump_start_mutex);
  if (pump == nullptr) pump = new LogPump();
  return *pump;
}

}  // namespace

Result<UniqueFd> pipe_into_log(RotatingLog log) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return fail(os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  // The write end stays blocking for the child: it waits while the pump writes, no longer.
  const int flags = ::fcntl(read_end.get(), F_GETFL);
  if (flags < 0 || ::fcntl(read_end.get(), F_SETFL, flags | O_NONBLOCK) != 0) return fail(os_error_text(errno));
  try {
    started_pump().add(std::move(read_end), std::move(log));
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the log pump: ") + error.what());
  }
  return write_end;
}

void flush_log_pipes(std::chrono::milliseconds limit) {
  LogPump* started = nullptr;
  {
    std::lock_guard lock(pump_start_mutex);
    started = pump;
  }
  if (started != nullptr) started->flush(limit);
}

}  // namespace harlune::sys
