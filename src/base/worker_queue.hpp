#pragma once
// Jobs run in the order they were queued, on at most a fixed number of threads at
// once. Threads start when a job comes and no worker is free, and end when the
// queue is empty; nothing joins them, so a job may outlive the queue's owner.

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "base/result.hpp"

namespace harlune {

class WorkerQueue {
 public:
  explicit WorkerQueue(std::size_t max_threads) : shared_(std::make_shared<Shared>(max_threads)) {}

  // Queues `job`, which must not throw. Fails, and drops the job, only when no
  // thread could be started for it and none is running to take it later.
  Result<void> push(std::function<void()> job) {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting.push_back(std::move(job));
    if (shared_->running >= shared_->max_threads) return {};
    try {
      std::thread(work, shared_).detach();
    } catch (const std::system_error& error) {
      if (shared_->running > 0) return {};
      shared_->waiting.pop_back();
      return fail("cannot start a thread: " + std::string(error.what()));
    }
    ++shared_->running;
    return {};
  }

 private:
  struct Shared {
    explicit Shared(std::size_t max) : max_threads(max) {}
    const std::size_t max_threads;
    std::mutex mutex;
    std::deque<std::function<void()>> waiting;
    std::size_t running = 0;
  };

  static void work(std::shared_ptr<Shared> shared) {
    for (;;) {
      std::function<void()> job;
      {
        std::lock_guard lock(shared->mutex);
        if (shared->waiting.empty()) {
          --shared->running;
          return;
        }
        job = std::move(shared->waiting.front());
        shared->waiting.pop_front();
      }
      job();
    }
  }

  std::shared_ptr<Shared> shared_;
};

}  // namespace harlune
