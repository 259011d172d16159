/*
 * Counts launches in a sliding window of kWindow under the mutex: stamps that have aged out are
 * dropped first, then a launch is taken if there is room.
 */
#include "platform/launch_limit.hpp"

#include <string>

#include "base/stderr_line.hpp"

namespace harlune::platform {

Result<void> LaunchLimit::take() {
  std::lock_guard lock(mutex_);
  const Clock::time_point now = now_();
  while (!taken_.empty() && now - taken_.front() >= kWindow) taken_.pop_front();
  if (taken_.size() < kLaunches) {
    taken_.push_back(now);
    burst_reported_ = false;
    return {};
  }
  if (!burst_reported_) {
    burst_reported_ = true;
    print_stderr_line("harlune-desktop: refusing to open more than " + std::to_string(kLaunches) +
                      " pages or folders within " + std::to_string(kWindow.count()) +
                      " s; the rest of this burst is refused without a line");
  }
  return fail(std::string(kRefusal));
}

}  // namespace harlune::platform
