#include "remote/engine_stop.hpp"

#include <chrono>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <thread>

#include "remote/connection_log.hpp"
#include "sys/log_pump.hpp"

namespace harlune::remote {
namespace {

constexpr auto kGracePeriod = std::chrono::seconds(2);
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);
// SIGKILL ends a process at once unless the kernel holds it in an uninterruptible
// wait; a stop does not wait for that any longer than this.
constexpr auto kReapLimit = std::chrono::seconds(1);
constexpr auto kLogFlushLimit = std::chrono::milliseconds(500);

void signal_engine(sys::Child& child, int signal_number) {
  (void)child.signal_group(signal_number);
  (void)child.signal(signal_number);
}

}  // namespace

bool engine_has_exited(const sys::Child& child) {
  const auto ended = child.peek_exit();
  // Not our child any more (ECHILD) counts as ended: there is nothing left to wait for.
  return !ended || ended->has_value();
}

std::optional<sys::ExitStatus> end_engine_group(LaunchedEngine& engine) {
  sys::Child& child = engine.child;
  if (child.reaped()) {  // its group id may belong to someone else by now
    engine.guard.dismiss();
    return *child.peek_exit();
  }
  signal_engine(child, SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
  while (!engine_has_exited(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kExitPollInterval);
  }
  // Also after a clean exit: a worker that ignored SIGTERM still holds the port.
  signal_engine(child, SIGKILL);
  engine.guard.dismiss();
  auto status = child.wait_for(kReapLimit);
  if (!status) return std::nullopt;
  return *status;
}

Result<void> stop_local_engine(RemoteState& state) {
  const auto stopping = state.connects->begin();  // a sign-in meanwhile waits for the stop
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
  (void)end_engine_group(*engine);
  // Its last words are in the logs before a quit ends the thread that writes them.
  sys::flush_log_pipes(kLogFlushLimit);
  return true;
}

}  // namespace harlune::remote
