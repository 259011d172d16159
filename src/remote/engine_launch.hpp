#pragma once
// Finding the local engine program and starting it with its environment and log files.

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace harlune::remote {

class RemoteState;

struct EngineProgram {
  std::string program;  // a path, or the bare name "harlune" for the search path
  std::string label;    // "HARLUNE_SIDECAR", "bundled" or "PATH:harlune"
};

// The first executable regular file named harlune-sidecar(.exe) in the
// packaged-engine folders around the running executable, and in the working
// directory when that holds the executable (a development tree).
std::optional<std::filesystem::path> find_packaged_sidecar();

// The same search from given folders: `exe_dir` is the running executable's
// folder, `cwd` the working directory; an absent one leaves out its folders (and
// an unknown executable the working directory's too).
std::optional<std::filesystem::path> find_packaged_sidecar_in(const std::optional<std::filesystem::path>& exe_dir,
                                                              const std::optional<std::filesystem::path>& cwd);

// HARLUNE_SIDECAR, else the packaged engine, else "harlune" when `which` finds it.
Result<EngineProgram> find_engine_program();

// The shell's value when set as UTF-8 (even empty), else the built-in URL.
std::string quel_auth_base_url();
std::string platform_proxy_base_url();

// Where the launched engine's standard error goes.
std::filesystem::path engine_stderr_log_path(const std::filesystem::path& logs_dir);

// Starts the engine for the state's api_base unless a running one is held; an
// engine that has ended on its own is reaped and replaced. The engine runs under a
// keeper (sys::KeptTree) that ends it and everything it started however the shell ends.
Result<void> spawn_local_engine(RemoteState& state);
// The same for a caller that already holds the state's launch lock (`launching`).
Result<void> spawn_local_engine(RemoteState& state, const std::unique_lock<std::mutex>& launching);

}  // namespace harlune::remote
