/*
 * Runs background work on two pools that share one failure rule: each job goes through
 * run_reporting_failure, so an exception is written to stderr instead of ending the thread.
 * TaskPool keeps a fixed set of workers pulling from one queue. BlockingPool starts detached
 * threads on demand, up to a limit, and lets each end after an idle timeout. On destruction both
 * pools drop queued work: TaskPool joins its workers, and BlockingPool waits until every thread
 * has counted itself out. Runtime owns one of each and forwards spawn and spawn_blocking to them.
 */
#include "platform/runtime.hpp"

#include <algorithm>
#include <cstdio>

#include "base/exception_text.hpp"

namespace harlune::platform {

std::string describe_job_failure(std::exception_ptr failure) {
  return "job ended with an exception: " + exception_text(failure);
}

namespace {

// The catch-all keeps an exception from leaving the worker thread's function, where it would end
// the program.
void run_reporting_failure(std::function<void()>& job) {
  try {
    job();
  } catch (...) {
    std::fprintf(stderr, "harlune-desktop: background %s\n",
                 describe_job_failure(std::current_exception()).c_str());
  }
}

}  // namespace

TaskPool::TaskPool(unsigned workers) {
  // A request for zero workers still gets one.
  workers = std::max(1u, workers);
  workers_.reserve(workers);
  for (unsigned i = 0; i < workers; ++i) workers_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // Clearing the queue under the lock means workers, which check stopping_ first, return without
    // running what was left.
    queue_.clear();
  }
  wake_.notify_all();
  for (auto& worker : workers_) {
    // A task that drops the last handle of its own pool must not join itself.
    if (worker.get_id() == std::this_thread::get_id()) {
      worker.detach();
    } else {
      worker.join();
    }
  }
}

void TaskPool::spawn(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    // After shutdown has begun, new tasks are dropped silently.
    if (stopping_) return;
    queue_.push_back(std::move(task));
  }
  wake_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (stopping_) return;
      task = std::move(queue_.front());
      queue_.pop_front();
    }
    run_reporting_failure(task);
  }
}

// Both the pool and every thread it starts hold this through shared_ptr. `threads` counts live
// threads and `idle` counts those waiting for work; both change only under `mutex`.
struct BlockingPool::Shared {
  std::mutex mutex;
  std::condition_variable wake;      // work arrived, or stopping
  std::condition_variable finished;  // a thread ended
  std::deque<std::function<void()>> queue;
  std::size_t threads = 0;
  std::size_t idle = 0;
  bool stopping = false;
  std::size_t max_threads;
  std::chrono::milliseconds idle_timeout;
};

BlockingPool::BlockingPool(std::size_t max_threads, std::chrono::milliseconds idle_timeout)
    : shared_(std::make_shared<Shared>()) {
  shared_->max_threads = std::max<std::size_t>(1, max_threads);
  shared_->idle_timeout = idle_timeout;
}

BlockingPool::~BlockingPool() {
  std::unique_lock lock(shared_->mutex);
  shared_->stopping = true;
  shared_->queue.clear();
  shared_->wake.notify_all();
  // Running jobs finish; queued ones are dropped.
  shared_->finished.wait(lock, [this] { return shared_->threads == 0; });
}

void BlockingPool::spawn(std::function<void()> job) {
  std::lock_guard lock(shared_->mutex);
  if (shared_->stopping) return;
  shared_->queue.push_back(std::move(job));
  // A thread is started only when fewer threads are idle than jobs are queued and the limit has
  // not been reached; otherwise one waiting thread is woken. Example: idle 1 and queue 2 start a
  // new thread if threads < max_threads, while idle 2 and queue 1 only wake one.
  if (shared_->idle >= shared_->queue.size() || shared_->threads >= shared_->max_threads) {
    shared_->wake.notify_one();
    return;
  }
  ++shared_->threads;
  // The thread takes its own copy of the shared pointer and is detached, so the destructor tracks
  // it through the count rather than a handle.
  std::thread(work, shared_).detach();
}

std::size_t BlockingPool::thread_count() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->threads;
}

void BlockingPool::work(std::shared_ptr<Shared> shared) {
  std::unique_lock lock(shared->mutex);
  for (;;) {
    if (shared->stopping) break;
    if (shared->queue.empty()) {
      ++shared->idle;
      // wait_for with a predicate returns false only when the timeout passes with no work and no
      // stop request, so a thread ends only after idling a full idle_timeout.
      const bool woke = shared->wake.wait_for(lock, shared->idle_timeout, [&] {
        return shared->stopping || !shared->queue.empty();
      });
      --shared->idle;
      if (!woke) break;
      continue;
    }
    auto job = std::move(shared->queue.front());
    shared->queue.pop_front();
    lock.unlock();
    run_reporting_failure(job);
    job = nullptr;  // captured state is released outside the lock
    lock.lock();
  }
  --shared->threads;
  shared->finished.notify_all();
}

// hardware_concurrency may return 0, so there are at least two task workers; blocking threads are
// capped at 256 and end after 10 seconds idle.
Runtime::Runtime()
    : Runtime(std::max(2u, std::thread::hardware_concurrency()), 256, std::chrono::seconds(10)) {}

Runtime::Runtime(unsigned task_workers, std::size_t max_blocking_threads,
                 std::chrono::milliseconds blocking_idle_timeout)
    : tasks_(task_workers), blocking_(max_blocking_threads, blocking_idle_timeout) {}

void Runtime::spawn(std::function<void()> task) { tasks_.spawn(std::move(task)); }

void Runtime::spawn_blocking(std::function<void()> job) { blocking_.spawn(std::move(job)); }

}  // namespace harlune::platform
