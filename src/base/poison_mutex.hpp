#pragma once
// A mutex that owns its value and is marked "poisoned" for good when a guard is
// released while an exception unwinds through its holder, so later users can tell
// that the value may be half-changed.

#include <atomic>
#include <exception>
#include <mutex>
#include <string>
#include <utility>

#include "base/result.hpp"

namespace harlune {

template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_.store(true);
      }
    }

    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}

    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  // The guard together with the poisoned mark, for callers that carry on regardless.
  struct TolerantGuard {
    Guard guard;
    bool poisoned;
  };

  template <class... Args>
  explicit PoisonMutex(Args&&... args) : value_(std::forward<Args>(args)...) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Locks the value; when it is poisoned the lock is released at once and the
  // caller's error text is returned.
  Result<Guard> lock(const std::string& poisoned_error) {
    Guard guard(*this);
    if (poisoned_.load()) {
      guard.owner_ = nullptr;  // the unlock must not judge this release
      return fail(poisoned_error);
    }
    return guard;
  }

  TolerantGuard lock_tolerant() {
    Guard guard(*this);
    const bool poisoned = poisoned_.load();
    return TolerantGuard{std::move(guard), poisoned};
  }

  bool is_poisoned() const { return poisoned_.load(); }

 private:
  std::mutex mutex_;
  std::atomic<bool> poisoned_{false};
  T value_;
};

}  // namespace harlune
