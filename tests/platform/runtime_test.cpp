/*
 * Tests the runtime's two pools: a blocking pool that starts threads up to a cap, queues further
 * jobs and lets idle threads end, and a task pool whose worker keeps going after a task throws. A
 * Gate makes jobs meet under one mutex and condition variable, so a test can show that several
 * jobs were running at the same moment rather than one after another. run_blocking is checked to
 * hand a job's value, its returned failure or its exception to a continuation.
 */
#include "platform/runtime.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>

namespace harlune::platform {
namespace {

using namespace std::chrono_literals;
// Every wait below is bounded by this, so a hang shows up as a failed expectation instead of a
// stuck test run.
constexpr auto kPatience = 30s;  // only a broken pool waits this long

// Opens once `expected` jobs are inside at the same time.
class Gate {
 public:
  explicit Gate(int expected) : expected_(expected) {}
  // Counts the caller in and wakes all waiters so each re-checks, then waits until expected_
  // callers are inside or release() was called; false means kPatience ran out first.
  bool arrive_and_wait() {
    std::unique_lock lock(mutex_);
    ++inside_;
    changed_.notify_all();
    return changed_.wait_for(lock, kPatience, [&] { return inside_ >= expected_ || released_; });
  }
  // Lets the test thread see how many jobs have entered without entering the gate itself.
  bool wait_inside(int count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] { return inside_ >= count; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int inside_ = 0;
  int expected_;
  bool released_ = false;
};

// The gate opens only when all six jobs are inside together, so the promise is set only if six
// jobs ran at once, more than a single task worker could hold.
TEST(BlockingPool, RunsBlockingJobsSideBySideBeyondTheTaskWorkers) {
  Runtime runtime(1, 64, 1s);
  constexpr int kJobs = 6;
  Gate gate(kJobs);
  std::atomic<int> met{0};
  std::promise<void> all_done;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn_blocking([&] {
      // Only the job whose increment reaches kJobs sets the promise, so set_value runs once; a job
      // that timed out at the gate does not count.
      if (gate.arrive_and_wait() && ++met == kJobs) all_done.set_value();
    });
  }
  EXPECT_EQ(all_done.get_future().wait_for(kPatience), std::future_status::ready);
}

TEST(BlockingPool, NeverRunsMoreThreadsThanItsCapAndQueuesTheRest) {
  BlockingPool pool(2, 1s);
  // Four jobs cannot reach 1000, so this gate opens only through release().
  Gate gate(1000);  // held closed until released
  std::atomic<int> finished{0};
  for (int i = 0; i < 4; ++i) {
    pool.spawn([&] {
      gate.arrive_and_wait();
      ++finished;
    });
  }
  // Two jobs inside while none has finished shows two threads running; with the cap at two, the
  // other two jobs can only be waiting in the queue.
  ASSERT_TRUE(gate.wait_inside(2));
  EXPECT_EQ(pool.thread_count(), 2u);
  EXPECT_EQ(finished.load(), 0);
  // After release the two queued jobs still have to run, so the test polls until all four have
  // finished or kPatience passes.
  gate.release();
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (finished.load() < 4 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(finished.load(), 4);
}

TEST(BlockingPool, IdleThreadsEnd) {
  // With a 10ms idle time the single thread started for the job should end by itself soon after
  // the job returns.
  BlockingPool pool(8, 10ms);
  std::promise<void> ran;
  pool.spawn([&] { ran.set_value(); });
  ASSERT_EQ(ran.get_future().wait_for(kPatience), std::future_status::ready);
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (pool.thread_count() > 0 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(pool.thread_count(), 0u);
}

TEST(Runtime, RunBlockingHandsTheResultOrTheFailureToTheTask) {
  Runtime runtime(2, 4, 1s);
  struct Case {
    std::function<Result<int>()> job;
    std::string expected;
  };
  // A value, a returned failure and a thrown exception; the exception reaches the continuation as
  // an error carrying its what() text.
  const Case cases[] = {
      {[] { return Result<int>(42); }, "42"},
      {[] { return Result<int>(fail("probe failed")); }, "error: probe failed"},
      {[]() -> Result<int> { throw std::runtime_error("boom"); }, "error: job ended with an exception: boom"},
  };
  for (const auto& c : cases) {
    std::promise<std::string> outcome;
    runtime.run_blocking<int>(c.job, [&](Result<int> result) {
      outcome.set_value(result ? std::to_string(*result) : "error: " + result.error());
    });
    auto future = outcome.get_future();
    ASSERT_EQ(future.wait_for(kPatience), std::future_status::ready) << c.expected;
    EXPECT_EQ(future.get(), c.expected);
  }
}

TEST(TaskPool, AThrowingTaskLeavesTheWorkerRunning) {
  TaskPool pool(1);
  std::promise<void> later;
  // With one worker this task runs first; the second task completing shows the exception did not
  // end that worker.
  pool.spawn([] { throw std::runtime_error("task failed"); });
  pool.spawn([&] { later.set_value(); });
  EXPECT_EQ(later.get_future().wait_for(kPatience), std::future_status::ready);
}

}  // namespace
}  // namespace harlune::platform
