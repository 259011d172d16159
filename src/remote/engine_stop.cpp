#include "remote/engine_stop.hpp"

#include <chrono>
#include <filesystem>
#include <mutex>

#include "remote/connection_log.hpp"
#include "sys/files/log_pump.hpp"

namespace harlune::remote {

constexpr auto kLogFlushLimit = std::chrono::milliseconds(500);

bool engine_has_exited(const LaunchedEngine& engine) {
  const auto ended = engine.tree.peek_exit();
  // Not our child any more (ECHILD) counts as ended: there is nothing left to wait for.
  return !ended || ended->has_value();
}

std::optional<sys::ExitStatus> end_engine_tree(LaunchedEngine& engine) { return engine.tree.end(); }

Result<void> stop_local_engine(RemoteState& state, SignInsPosting sign_ins) {
  const auto stopping = state.connects->begin();  // a sign-in meanwhile waits for the stop
  std::optional<ConnectActivity::Pass> no_sign_ins;
  if (sign_ins == SignInsPosting::Finish) no_sign_ins.emplace(state.connects->hold_off_sign_ins());
  // Only the launch lock is held while the engine ends: commands that read the state
  // never wait for an engine, while no connect adopts it or launches on its port meanwhile.
  std::unique_lock launching(state.launch_mutex);
  auto stopped = stop_held_engine(state, StopWhich::Any, launching);
  if (!stopped) return std::move(stopped).take_error();
  return {};
}

Result<bool> stop_held_engine(RemoteState& state, StopWhich which, const std::unique_lock<std::mutex>&) {
  std::optional<LaunchedEngine> engine;
  std::filesystem::path logs_dir;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    RemoteFields& fields = **guard;
    if (which == StopWhich::Unanswered && !(fields.engine_process && fields.engine_process->unanswered)) return false;
    engine = std::exchange(fields.engine_process, std::nullopt);
    fields.status = EngineStatus::Stopped;
    fields.engine_source = "none";
    logs_dir = fields.logs_dir;
  }
  if (!engine) return false;
  (void)append_connection_log(logs_dir, which == StopWhich::Unanswered
                                            ? "stopping local engine: it did not answer the last connect"
                                            : "stopping local engine");
  (void)end_engine_tree(*engine);
  // Its last words are in the logs before a quit ends the thread that writes them.
  sys::flush_log_pipes(kLogFlushLimit);
  return true;
}

}  // namespace harlune::remote
