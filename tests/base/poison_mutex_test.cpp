/*
 * Checks PoisonMutex. A guard released while its own exception unwinds poisons the mutex for good:
 * lock then keeps failing with the caller's message, while lock_tolerant still hands out the value
 * marked as poisoned. Guards used in destructors during an unrelated unwind, or inside a catch
 * block, must not poison it. The last test checks that lock serialises concurrent writers.
 */
#include "base/poison_mutex.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace harlune {
namespace {

// The guard is destroyed while "abandoned" unwinds, after it has written 99, so the mutex is
// poisoned and the value survives.
void throw_while_holding(PoisonMutex<int>& mutex) {
  try {
    auto guard = mutex.lock("poisoned");
    ASSERT_TRUE(guard.ok());
    **guard = 99;
    throw std::runtime_error("abandoned");
  } catch (const std::runtime_error&) {
  }
}

TEST(PoisonMutexTest, NormalReleaseLeavesItUsable) {
  PoisonMutex<int> mutex(1);
  {
    auto guard = mutex.lock("poisoned");
    ASSERT_TRUE(guard.ok());
    **guard = 2;
  }
  auto again = mutex.lock("poisoned");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(**again, 2);
  EXPECT_FALSE(mutex.is_poisoned());
}

TEST(PoisonMutexTest, ReleaseDuringUnwindingPoisonsForGood) {
  PoisonMutex<int> mutex(1);
  throw_while_holding(mutex);
  ASSERT_TRUE(mutex.is_poisoned());

  // The refusal repeats on every attempt, and the error is exactly the text passed to lock.
  for (int attempt = 0; attempt < 2; ++attempt) {
    auto refused = mutex.lock("remote state lock poisoned");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "remote state lock poisoned");
  }

  // The tolerant face still hands out the value, marked.
  auto tolerant = mutex.lock_tolerant();
  EXPECT_TRUE(tolerant.poisoned);
  EXPECT_EQ(*tolerant.guard, 99);
}

TEST(PoisonMutexTest, GuardsUsedWhileAnotherExceptionUnwindsAreNotPoisoned) {
  PoisonMutex<int> mutex(0);
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    // A guard taken and released inside a destructor that runs during unwinding
    // was not abandoned by that exception: only a count comparison tells.
    struct LocksInDestructor {
      PoisonMutex<int>& mutex;
      ~LocksInDestructor() { auto guard = mutex.lock_tolerant(); *guard.guard = 5; }
    };
    try {
      LocksInDestructor locker{mutex};
      throw std::runtime_error("inner");
    } catch (const std::runtime_error&) {
    }
  }
  EXPECT_FALSE(mutex.is_poisoned());

  PoisonMutex<int> calm(0);
  try {
    throw std::runtime_error("outer");
  } catch (const std::runtime_error&) {
    // By the time the catch block runs, unwinding has finished, so releasing this guard doesn't
    // poison the mutex.
    auto guard = calm.lock_tolerant();
    *guard.guard = 1;
  }
  EXPECT_FALSE(calm.is_poisoned());
}

TEST(PoisonMutexTest, SerialisesWriters) {
  PoisonMutex<int> counter(0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Four threads doing 10000 increments each reach 40000 only if every increment runs under
      // the lock.
      for (int i = 0; i < 10000; ++i) ++**counter.lock("poisoned");
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(**counter.lock("poisoned"), 40000);
}

}  // namespace
}  // namespace harlune
