/*
 * Builds the shared connection state and gives lock-guarded access to its fields. Each accessor
 * takes the PoisonMutex, returns its error text when the lock is poisoned, and reads or writes one
 * field. The destructor stops any local engine. server_info combines fields with the engine home
 * found from the environment, and server_info_json turns the result into the page's JSON.
 */
#include "remote/remote_state.hpp"

#include "base/json.hpp"
#include "base/text.hpp"
#include "remote/engine_stop.hpp"
#include "sys/env.hpp"

namespace harlune::remote {

const char* engine_status_name(EngineStatus status) {
  switch (status) {
    case EngineStatus::Starting: return "starting";
    case EngineStatus::Ready: return "ready";
    case EngineStatus::Restarting: return "restarting";
    case EngineStatus::Stopped: return "stopped";
    case EngineStatus::Crashed: return "crashed";
  }
  // Reached only for a value outside the enumerators, as a cast could produce; such a value reads
  // as "stopped".
  return "stopped";
}

RemoteState::RemoteState(RemoteStateInit init)
    : fields(RemoteFields{.api_base = std::move(init.api_base),
                          .instance_token = std::move(init.instance_token),
                          .logs_dir = std::move(init.logs_dir),
                          .config_path = std::move(init.config_path),
                          .app_version = std::move(init.app_version)}) {}

RemoteState::~RemoteState() {
  // A poisoned lock makes this fail; the engine then keeps running and its
  // handle is only closed with the fields.
  (void)stop_local_engine(*this, SignInsPosting::Abandon);
}

Result<std::string> current_api_base(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  // Returns a copy, so the caller holds no lock once this returns.
  return (*guard)->api_base;
}

Result<std::filesystem::path> engine_logs_dir(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  return (*guard)->logs_dir;
}

Result<void> set_engine_status(RemoteState& state, EngineStatus status) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  (*guard)->status = status;
  return {};
}

Result<ServerInfo> server_info(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  // The guard stays held while build_server_info runs, so all fields are read at one moment.
  return build_server_info(**guard);
}

ServerInfo build_server_info(const RemoteFields& fields) {
  // The home comes from the environment rather than the fields, so data_dir and workspace_path
  // follow HARLUNE_HOME at each call.
  const std::filesystem::path home = harlune_home_dir();
  ServerInfo info;
  info.app_version = fields.app_version;
  info.engine_status = fields.status;
  // Paths are native bytes; lossy_utf8 makes them valid text for the JSON.
  info.data_dir = lossy_utf8(home.native());
  info.logs_dir = lossy_utf8(fields.logs_dir.native());
  info.config_path = lossy_utf8(fields.config_path.native());
  info.workspace_path = lossy_utf8((home / "workspace").native());
  info.python = fields.engine_source;
  info.api_base = fields.api_base;
  return info;
}

std::string server_info_json(const ServerInfo& info) {
  return to_json_text(Json{
      {"surface", info.surface},
      {"app_version", info.app_version},
      {"engine_status", engine_status_name(info.engine_status)},
      {"data_dir", info.data_dir},
      {"logs_dir", info.logs_dir},
      {"config_path", info.config_path},
      {"workspace_path", info.workspace_path},
      {"python", info.python},
      {"api_base", info.api_base},
  });
}

std::filesystem::path harlune_home_dir() {
  // A value of only white space counts as unset and falls through to HOME.
  if (const auto configured = sys::env_unicode("HARLUNE_HOME")) {
    const std::string_view trimmed = trim_unicode_white_space(*configured);
    if (!trimmed.empty()) return std::filesystem::path(std::string(trimmed));
  }
  auto home = sys::env_raw("HOME");
  // USERPROFILE is tried only when HOME is unset. An empty HOME or USERPROFILE falls through to
  // the user database.
  if (!home) home = sys::env_raw("USERPROFILE");
  if (!home || home->empty()) home = sys::user_database_home();
  if (home) return std::filesystem::path(*home) / ".harlune";
  return kHomelessHarluneHome;
}

}  // namespace harlune::remote
