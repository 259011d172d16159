#pragma once
// The asynchronous runtime: a fixed pool of task workers and a separate pool for
// blocking work that grows on demand, so a long probe never starves the tasks.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace harlune::platform {

// Text of an exception that ended a job, for "join error" style messages.
std::string describe_job_failure(std::exception_ptr failure);

// A fixed number of workers that run short tasks in submission order.
class TaskPool {
 public:
  explicit TaskPool(unsigned workers);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void spawn(std::function<void()> task);

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> queue_;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

// Threads started on demand for blocking jobs, at most `max_threads` at once;
// a thread that has waited `idle_timeout` without work ends.
class BlockingPool {
 public:
  BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout);
  ~BlockingPool();
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;

  void spawn(std::function<void()> job);
  std::size_t thread_count() const;

 private:
  struct Shared;
  static void work(std::shared_ptr<Shared> shared);
  std::shared_ptr<Shared> shared_;
};

class Runtime {
 public:
  Runtime();  // one task worker per hardware thread, blocking threads up to 256
  Runtime(unsigned task_workers, std::size_t max_blocking_threads,
          std::chrono::milliseconds blocking_idle_timeout);

  // A task that nobody waits for; an exception that ends it is reported on stderr.
  void spawn(std::function<void()> task);
  // A job for the blocking pool; an exception that ends it is reported on stderr.
  void spawn_blocking(std::function<void()> job);

  // Runs `job` on the blocking pool and then `then` with its result as a task, so the
  // waiting side holds no worker meanwhile. A job that throws hands `then` an error.
  template <class T>
  void run_blocking(std::function<Result<T>()> job, std::function<void(Result<T>)> then) {
    blocking_.spawn([this, job = std::move(job), then = std::move(then)]() mutable {
      auto result = run_guarded(job);
      tasks_.spawn([then = std::move(then), result = std::move(result)]() mutable {
        then(std::move(result));
      });
    });
  }

 private:
  template <class T>
  static Result<T> run_guarded(std::function<Result<T>()>& job) {
    try {
      return job();
    } catch (...) {
      return fail(describe_job_failure(std::current_exception()));
    }
  }

  TaskPool tasks_;
  BlockingPool blocking_;
};

}  // namespace harlune::platform
