#pragma once
// How often pages may start the desktop's programs (the browser, the file manager)
// through the opener: a page that navigates away or asks for the browser in a loop
// would otherwise launch one program per request, faster than the user can close them.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include "base/result.hpp"

namespace harlune::platform {

class LaunchLimit {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kLaunches = 5;
  static constexpr auto kWindow = std::chrono::seconds(10);
  // What a refused launch answers.
  static constexpr std::string_view kRefusal =
      "too many pages or folders opened in a short time: try again in a few seconds";

  explicit LaunchLimit(Now now = Clock::now) : now_(std::move(now)) {}

  // Takes one launch, from any thread: success while fewer than kLaunches were taken
  // within the last kWindow, else kRefusal. A refusal takes nothing, so a launch is free
  // again once the oldest taken leaves the window. The first refusal after a launch
  // writes one line on standard error; the rest of that burst write none.
  Result<void> take();

  // Whether `error` is the refusal of take().
  static bool is_refusal(std::string_view error) { return error == kRefusal; }

 private:
  Now now_;
  std::mutex mutex_;                     // guards what follows
  std::deque<Clock::time_point> taken_;  // within kWindow of the latest, oldest first
  bool burst_reported_ = false;          // since the last launch taken
};

}  // namespace harlune::platform
