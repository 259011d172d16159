#pragma once
// Whether the boot page has loaded, so a start-up failure is not reported to a
// page that is not yet listening for it.

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace harlune {

class BootPageReady {
 public:
  void mark_loaded() {
    {
      std::lock_guard lock(mutex_);
      loaded_ = true;
    }
    changed_.notify_all();
  }

  // True once the page has loaded; false when `limit` ran out first.
  bool wait_loaded(std::chrono::milliseconds limit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [this] { return loaded_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool loaded_ = false;
};

}  // namespace harlune
