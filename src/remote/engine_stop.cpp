#include "remote/engine_stop.hpp"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <thread>

#include "remote/connection_log.hpp"
#include "remote/remote_state.hpp"

namespace harlune::remote {
namespace {

constexpr auto kGracePeriod = std::chrono::seconds(2);
constexpr auto kExitPollInterval = std::chrono::milliseconds(20);

}  // namespace

bool engine_has_exited(const sys::Child& child) {
  if (child.reaped()) return true;
  siginfo_t info{};
  int result;
  do {
    result = ::waitid(P_PID, static_cast<id_t>(child.pid()), &info, WEXITED | WNOHANG | WNOWAIT);
  } while (result < 0 && errno == EINTR);
  // Not our child any more (ECHILD) counts as ended: there is nothing left to wait for.
  return result < 0 || info.si_pid != 0;
}

std::optional<sys::ExitStatus> end_engine_group(sys::Child& child) {
  if (child.reaped()) return std::nullopt;  // its group id may belong to someone else by now
  (void)child.signal_group(SIGTERM);
  const auto deadline = std::chrono::steady_clock::now() + kGracePeriod;
  while (!engine_has_exited(child) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kExitPollInterval);
  }
  // Also after a clean exit: a worker that ignored SIGTERM still holds the port.
  (void)child.signal_group(SIGKILL);
  auto status = child.wait();
  if (!status) return std::nullopt;
  return *status;
}

Result<void> stop_local_engine(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  RemoteFields& fields = **guard;
  if (std::optional<sys::Child> engine = std::exchange(fields.engine_process, std::nullopt)) {
    (void)append_connection_log(fields.logs_dir, "stopping local engine");
    (void)end_engine_group(*engine);
  }
  fields.status = EngineStatus::Stopped;
  fields.engine_source = "none";
  return {};
}

}  // namespace harlune::remote
