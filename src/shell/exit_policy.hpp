#pragma once
// What the application does when it is asked to exit and when it exits.

#include <optional>

#include "platform/app.hpp"

namespace harlune {

// The one exit code that passes while a new window `main` is pending.
inline constexpr int kUncancellableExitCode = 2147483647;

struct RunEventDecision {
  bool stop_engine = false;
  bool cancel_exit = false;
  friend bool operator==(const RunEventDecision&, const RunEventDecision&) = default;
};

RunEventDecision decide_run_event(platform::RunEventKind kind, bool remote_window_pending,
                                  std::optional<int> exit_code, bool state_managed);

// Run-event callback: stops the local engine on an exit request and on the exit,
// and refuses an exit request while a new window `main` is being created.
void handle_run_event(platform::App& app, platform::RunEvent& event);

}  // namespace harlune
