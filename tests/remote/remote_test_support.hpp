#pragma once
// Fixtures for the remote tests: temporary folders, environment changes that
// undo themselves, stand-in engines and what they recorded.

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "remote/remote_state.hpp"
#include "sys/process/process.hpp"

namespace harlune::remote::testing {

namespace fs = std::filesystem;
using EnvChanges = std::vector<std::pair<std::string, std::optional<std::string>>>;

inline const std::string kStandInEngine = STAND_IN_ENGINE_PATH;
inline const std::string kInstallationToken = "0b6f1c2e-7d4a-4f55-9a37-1d2e3f405162";

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const fs::path& path() const { return path_; }
  fs::path operator/(const fs::path& name) const { return path_ / name; }

 private:
  fs::path path_;
};

// Sets (or, with nullopt, removes) variables of this process; restores them when dropped.
class ScopedEnv {
 public:
  explicit ScopedEnv(const EnvChanges& changes);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  EnvChanges saved_;
};

std::string read_text(const fs::path& path);
// The permission bits; all ones when the file cannot be examined.
mode_t file_mode(const fs::path& path);
mode_t current_umask();
void write_text(const fs::path& path, const std::string& text);

// Polls until the condition holds; false when the limit passes first.
bool wait_until(const std::function<bool()>& condition,
                std::chrono::milliseconds limit = std::chrono::seconds(15));

// Some thread of it still runs (a zombie waiting to be reaped does not count).
bool process_alive(pid_t pid);

// The processes of that group that still run.
std::vector<pid_t> live_group_members(pid_t pgid);

// Its children, zombies included.
std::vector<pid_t> children_of(pid_t pid);

// Engines that start processes outside their group, their session or their parent's
// care, each with what it sets over the shell's environment; some are started by a
// wrapper script written into `dir`, which records the pid of the sleeper it starts.
struct EngineTreeCase {
  std::string name;
  EnvChanges env;
  bool worker = false;   // the stand-in starts a worker after it listens
  bool sleeper = false;  // the wrapper starts `sleep 1001` in a session of its own
};
std::vector<EngineTreeCase> engine_tree_cases(const TempDir& dir);
// Every process the case started, once all have started (engine, worker, sleeper); empty when one never did.
std::vector<pid_t> engine_tree_pids(const EngineTreeCase& tree_case, const fs::path& record, const TempDir& dir);
// Ends those still running (a test that failed leaves nothing behind) and says which they were.
std::vector<pid_t> kill_survivors(const std::vector<pid_t>& pids);

// A port nothing listens on right now (from the kernel's ephemeral range).
std::uint16_t unused_port();

// The parsed lines of a stand-in record with the given "event"; none when the file is missing.
std::vector<Json> recorded(const fs::path& record, const std::string& event);

// Waits for the first line of that event.
std::optional<Json> wait_for_recorded(const fs::path& record, const std::string& event);

// A state as setup builds it, with its files under `dir`.
std::shared_ptr<RemoteState> make_state(const TempDir& dir, const std::string& api_base,
                                        const std::string& token = kInstallationToken);

// A stand-in the test starts itself, in its own group; its group is killed when dropped.
// `run_as` is a command that execs the stand-in, e.g. setpriv as another user.
class StandIn {
 public:
  StandIn(const EnvChanges& env, const fs::path& record, const std::vector<std::string>& run_as = {});
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;
  // True once it listens; false when it could not open its port.
  bool wait_listening();
  pid_t pid() const { return child_->pid(); }

 private:
  fs::path record_;
  std::optional<sys::Child> child_;
};

}  // namespace harlune::remote::testing
