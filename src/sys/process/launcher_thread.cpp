/*
 * Runs jobs one at a time on a single detached thread that lives until the process ends; each
 * caller blocks until its own job has finished. perform queues a pointer to a Pending on the
 * caller's stack and waits on work_done_. serve pops it, runs the job with the mutex released,
 * then sets done under the mutex. The serving thread blocks every signal.
 */
#include "sys/process/launcher_thread.hpp"

#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>

namespace harlune::sys {
namespace {

class LauncherThread {
 public:
  LauncherThread() { std::thread([this] { serve(); }).detach(); }

  void perform(const std::function<void()>& job) {
    // The queue holds a pointer to this stack object; it stays valid because perform returns only
    // after the serving thread has set done.
    Pending pending{&job};
    std::unique_lock lock(mutex_);
    queue_.push_back(&pending);
    work_arrived_.notify_one();
    work_done_.wait(lock, [&] { return pending.done; });
  }

 private:
  struct Pending {
    const std::function<void()>* job;
    bool done = false;
  };

  [[noreturn]] void serve() {
    // Signals meant for the application go to its other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
      std::unique_lock lock(mutex_);
      work_arrived_.wait(lock, [&] { return !queue_.empty(); });
      Pending* pending = queue_.front();
      queue_.pop_front();
      lock.unlock();
      (*pending->job)();
      lock.lock();
      pending->done = true;
      // Several callers may be waiting, each for its own Pending, so all are woken and each checks
      // its own done flag.
      work_done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_arrived_;
  std::condition_variable work_done_;
  std::deque<Pending*> queue_;
};

}  // namespace

Result<void> run_on_launcher_thread(const std::function<void()>& job) {
  try {
    // Never deleted: the thread serves until the process ends.
    static LauncherThread* const launcher = new LauncherThread();
    launcher->perform(job);
    return {};
  } catch (const std::system_error& error) {
    return fail(std::string("cannot start the process launcher thread: ") + error.what());
  }
}

}  // namespace harlune::sys
