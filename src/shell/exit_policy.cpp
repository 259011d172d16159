/*
 * Decides, for each run event, whether to cancel the exit and whether to stop the local engine,
 * then applies that decision.
 */
#include "shell/exit_policy.hpp"

#include "remote/engine_stop.hpp"
#include "remote/remote_state.hpp"
#include "shell/main_window.hpp"

namespace harlune {

// An Exit event, or an exit request with no remote window pending, stops the engine when state is
// managed. A pending window cancels the request unless its exit code is kUncancellableExitCode,
// which does neither.
RunEventDecision decide_run_event(platform::RunEventKind kind, bool remote_window_pending,
                                  std::optional<int> exit_code, bool state_managed) {
  if (kind == platform::RunEventKind::Exit) return {.stop_engine = state_managed};
  if (!remote_window_pending) return {.stop_engine = state_managed};
  if (exit_code == kUncancellableExitCode) return {};
  return {.cancel_exit = true};
}

void handle_run_event(platform::App& app, platform::RunEvent& event) {
  auto state = app.state<remote::RemoteState>();
  const RunEventDecision decision =
      decide_run_event(event.kind(), REMOTE_WINDOW_PENDING.load(), event.exit_code(), state != nullptr);
  if (decision.cancel_exit) event.prevent_exit();
  // On the main thread, at quit: a sign-in still posting is not waited for.
  if (decision.stop_engine) (void)remote::stop_local_engine(*state, remote::SignInsPosting::Abandon);
}

}  // namespace harlune
