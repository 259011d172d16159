#pragma once
// The shared connection state: the gateway address, the local engine and its
// status, behind one lock that every user of the state goes through.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/poison_mutex.hpp"
#include "base/result.hpp"
#include "remote/connect_activity.hpp"
#include "sys/process/process.hpp"
#include "sys/process/tree_keeper.hpp"

namespace harlune::remote {

inline constexpr const char* kRemoteStateLockPoisoned = "remote state lock poisoned";

enum class EngineStatus : std::uint8_t {
  Starting = 0,
  Ready = 1,
  Restarting = 2,
  Stopped = 3,
  Crashed = 4,
};

// "starting", "ready", … as the page receives them.
const char* engine_status_name(EngineStatus status);

// An engine this shell launched (an adopted one has no handle).
struct LaunchedEngine {
  // The engine and everything it starts; it ends with this process, however that ends.
  sys::KeptTree tree;
  std::string api_base;  // the address it was launched for
  bool unanswered = false;  // its last bootstrap wait ended without an answer
  pid_t pid() const { return tree.program_pid(); }
};

// The fields the state's lock guards.
struct RemoteFields {
  std::string api_base;
  std::string instance_token;
  std::filesystem::path logs_dir;
  std::filesystem::path config_path;
  std::optional<std::string> last_error{};
  std::string app_version;
  std::optional<LaunchedEngine> engine_process{};
  std::string engine_source = "none";
  EngineStatus status = EngineStatus::Stopped;
};

// What setup knows when it builds the state.
struct RemoteStateInit {
  std::string api_base;
  std::string instance_token;
  std::filesystem::path logs_dir;
  std::filesystem::path config_path;
  std::string app_version;
};

// Shared through std::shared_ptr; the last owner to let go stops the engine.
class RemoteState {
 public:
  explicit RemoteState(RemoteStateInit init);
  ~RemoteState();
  RemoteState(const RemoteState&) = delete;
  RemoteState& operator=(const RemoteState&) = delete;

  PoisonMutex<RemoteFields> fields;

  // Held across the whole engine launch, so two connects at once cannot both
  // start an engine and lose the handle of one, and across a stop until the old
  // engine has ended. Never taken while `fields` is held.
  std::mutex launch_mutex;

  // The connects, reconnects and stops under way, which sign-in links wait for.
  std::shared_ptr<ConnectActivity> connects = std::make_shared<ConnectActivity>();

  // Set once connection.log has said that socket owners cannot be read here.
  std::atomic<bool> listener_owners_unreadable_logged{false};
};

struct ServerInfo {
  std::string surface = "native";
  std::string app_version;
  EngineStatus engine_status = EngineStatus::Stopped;
  std::string data_dir;
  std::string logs_dir;
  std::string config_path;
  std::string workspace_path;
  std::string python;
  std::string api_base;
};

Result<std::string> current_api_base(RemoteState& state);
Result<std::filesystem::path> engine_logs_dir(RemoteState& state);
Result<void> set_engine_status(RemoteState& state, EngineStatus status);
Result<ServerInfo> server_info(RemoteState& state);

// For callers that already hold the lock.
ServerInfo build_server_info(const RemoteFields& fields);

// One compact JSON object, the keys in declaration order.
std::string server_info_json(const ServerInfo& info);

// The engine's home of a user with no home at all: in the working directory.
inline constexpr const char* kHomelessHarluneHome = ".harlune";

// The engine's home: HARLUNE_HOME, else $HOME (or $USERPROFILE)/.harlune, else the
// user database's home/.harlune, else kHomelessHarluneHome.
std::filesystem::path harlune_home_dir();

}  // namespace harlune::remote
