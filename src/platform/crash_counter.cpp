/*
 * Crash times older than kWindow are dropped before each new one is logged; a fourth crash within
 * the window refuses and empties the log.
 */
#include "platform/crash_counter.hpp"

namespace harlune::platform {

bool CrashCounter::note_crash() {
  const Clock::time_point now = now_();
  while (!crashes_.empty() && now - crashes_.front() >= kWindow) crashes_.pop_front();
  crashes_.push_back(now);
  if (crashes_.size() <= kReloadLimit) return true;
  crashes_.clear();
  return false;
}

}  // namespace harlune::platform
