#pragma once
// How often a window's page may crash before it is given up: crashes are counted in a
// window of time, whatever loads happen between them, so a page that loads and then
// crashes, or crashes while loading, is not reloaded for ever.

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>

namespace harlune::platform {

class CrashCounter {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  static constexpr std::size_t kReloadLimit = 3;
  static constexpr auto kWindow = std::chrono::seconds(60);

  explicit CrashCounter(Now now = Clock::now) : now_(std::move(now)) {}

  // Notes a crash: true when the page may come back (at most kReloadLimit crashes within
  // kWindow). False gives the page up and starts the count again, so whatever is shown
  // next gets its own reloads.
  bool note_crash();

 private:
  Now now_;
  std::deque<Clock::time_point> crashes_;  // within kWindow of the latest, oldest first
};

}  // namespace harlune::platform
