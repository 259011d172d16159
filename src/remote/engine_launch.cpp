/*
 * Finds the program that runs the local engine and starts it under a keeper, with its environment
 * and rotating log pipes, then stores the handle in the remote state. spawn_local_engine first
 * checks the held engine under the fields lock: a running one is kept, and one that ended on its
 * own is taken out and reaped outside the lock. It then picks the program (HARLUNE_SIDECAR, a
 * packaged sidecar, or harlune on PATH), copies the launch inputs, prepares the home folder, and
 * derives host and port from api_base. It opens the stdout and stderr logs, fills in the
 * environment, starts the tree, and retakes the fields lock only to store it. The launch mutex is
 * held for the whole launch, which is why the second overload takes that lock as a parameter.
 */
#include "remote/engine_launch.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <system_error>
#include <utility>
#include <vector>

#include "build_settings.hpp"
#include "base/json.hpp"
#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "remote/connection_log.hpp"
#include "remote/engine_stop.hpp"
#include "sys/env.hpp"
#include "remote/env_files.hpp"
#include "remote/remote_state.hpp"
#include "sys/files/files.hpp"
#include "sys/files/log_pump.hpp"
#include "sys/process/process.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

namespace fs = std::filesystem;

// An engine log is moved to "<name>.1" before it passes this size, also while the engine runs.
constexpr off_t kEngineLogLimit = 8 << 20;
// Each folder is tried with both names in this order, so within one folder the plain name wins
// over the .exe one.
constexpr std::array<const char*, 2> kSidecarNames = {"harlune-sidecar", "harlune-sidecar.exe"};

// The failure text of find_engine_program when none of its three sources yields a program.
const std::string kEngineNotFound =
    "未找到本地引擎。请打包 sidecar、将 harlune 加入 PATH，或设置 HARLUNE_SIDECAR。";
// Logged in place of a count whenever load_env_files set nothing, whether no file was read or
// every key was already in the shell's environment.
const std::string kNoEnvFilesLine =
    "no platform .env.models under ~/.harlune; the sample models need API keys set there";

// The message names the source label, not the program: it carries the system's text alone.
std::string engine_spawn_error(const EngineProgram& program, const std::string& system_error) {
  return "无法启动本地引擎（" + program.label + "）。请安装 harlune 或设置 HARLUNE_SIDECAR。详情: " + system_error;
}

// Links are followed; a file that cannot be examined counts as absent.
bool is_executable_regular_file(const fs::path& path) {
  struct stat info {};
  // access checks execute permission with the real user and group ids, so a file whose mode bits
  // do not grant this user execute permission is skipped even though it exists.
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// A development tree: the working directory holds the running executable (as
// ./build/harlune-desktop started from the checkout).
bool lies_inside(const fs::path& exe_dir, const fs::path& cwd) {
  // Compares path components pairwise and is true when every component of cwd matches the start of
  // exe_dir, i.e. the executable's folder is cwd or below it: cwd /src and exe_dir /src/build
  // gives true, cwd /src/build/x and exe_dir /src/build gives false. Components are compared as
  // written, without normalising "." or "..".
  const auto [cwd_end, exe_end] = std::mismatch(cwd.begin(), cwd.end(), exe_dir.begin(), exe_dir.end());
  return cwd_end == cwd.end();
}

std::optional<fs::path> running_executable_dir() {
  std::error_code error;
  // Reading /proc/self/exe works only where /proc is mounted; on failure the caller gets nullopt,
  // which drops both the executable's folders and the working directory's from the search.
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

std::optional<fs::path> working_dir() {
  std::error_code error;
  fs::path cwd = fs::current_path(error);
  if (error) return std::nullopt;
  return cwd;
}

// Runs `which harlune` with its output discarded: only the exit status counts, and a `which` that
// cannot be run at all counts as not found.
bool which_finds_harlune() {
  sys::Command which;
  which.program = "which";
  which.args = {"harlune"};
  which.stdin_spec = sys::Stdin::inherit();
  which.stdout_spec = sys::Output::null();
  which.stderr_spec = sys::Output::null();
  const auto completed = sys::run(which);
  return completed && completed->status.success();
}

// The write end of a pipe into the log: the engine never holds the file itself, so
// however much it writes, the log stays within its limit.
Result<sys::UniqueFd> open_engine_log(const fs::path& path, const std::string& stream) {
  // Fails with a text naming the stream, as "open engine stdout log: …", whether the rotating file
  // or the pipe into it could not be made.
  auto log = sys::RotatingLog::open(path.string(), kEngineLogLimit);
  if (!log) return fail("open engine " + stream + " log: " + log.error());
  auto pipe = sys::pipe_into_log(std::move(log).value());
  if (!pipe) return fail("open engine " + stream + " log: " + pipe.error());
  return pipe;
}

Result<sys::UniqueFd> open_engine_stderr_log(const fs::path& logs_dir) {
  return open_engine_log(engine_stderr_log_path(logs_dir), "stderr");
}

// A poisoned state lock, released first, becomes the poisoned-lock text.
Error lock_error_text(PoisonMutex<RemoteFields>::TolerantGuard locked) {
  { auto released = std::move(locked.guard); }
  // The guard is moved into an inner scope and destroyed there, so the state lock is already free
  // when the error travels back to the caller.
  return fail(kRemoteStateLockPoisoned);
}

std::string port_text(std::uint16_t port) { return std::to_string(port); }

void set_command_env(sys::Command& command, std::string key, std::string value) {
  command.env_changes.emplace_back(std::move(key), std::move(value));
}

struct LaunchInputs {
  fs::path logs_dir;
  std::string api_base;
  std::string instance_token;
};

struct EngineAddress {
  std::string host;
  std::uint16_t port;
};

Result<EngineAddress> engine_address(const std::string& api_base) {
  auto parsed = url::parse(api_base);
  if (!parsed) return fail("invalid api_base: " + parsed.error());
  if (!parsed->has_host() || parsed->host().empty()) return fail("api_base missing host");
  return EngineAddress{std::string(parsed->host()),
                       parsed->port_or_known_default().value_or(build_settings::LOCAL_GATEWAY_FIRST_PORT)};
}

// What check_held_engine found: running and exited are never both set, and both are empty when the
// state held no engine.
struct HeldEngine {
  bool running = false;
  std::optional<LaunchedEngine> exited;  // taken out of the state, still to be reaped
  fs::path logs_dir;
};

// Leaves a running engine in place; takes out one that has ended on its own.
Result<HeldEngine> check_held_engine(RemoteState& state) {
  auto locked = state.fields.lock_tolerant();
  if (locked.poisoned) return lock_error_text(std::move(locked));
  RemoteFields& fields = *locked.guard;
  HeldEngine held;
  held.logs_dir = fields.logs_dir;
  if (!fields.engine_process) return held;
  // engine_has_exited also counts an engine that is no longer our child as ended. Taking it out
  // with std::exchange leaves the state empty, so the slow reap in spawn_local_engine happens
  // after this lock is released.
  held.running = !engine_has_exited(*fields.engine_process);
  if (!held.running) {
    held.exited = std::exchange(fields.engine_process, std::nullopt);
    fields.engine_source = "none";
  }
  return held;
}

// Copied so that everything after this point can run without the fields lock.
Result<LaunchInputs> copy_launch_inputs(RemoteState& state) {
  auto locked = state.fields.lock_tolerant();
  if (locked.poisoned) return lock_error_text(std::move(locked));
  return LaunchInputs{locked.guard->logs_dir, locked.guard->api_base, locked.guard->instance_token};
}

// The variables of the launch contract over the inherited environment; also
// logs how many env-file variables were taken.
void set_engine_environment(sys::Command& command, const EngineAddress& address, const fs::path& home,
                            const LaunchInputs& inputs) {
  // These launch-contract variables are set before the env files are read; load_env_files only
  // consults the shell's environment, not these entries.
  set_command_env(command, "HARLUNE_SERVER_HOST", address.host);
  set_command_env(command, "HARLUNE_SERVER_PORT", port_text(address.port));
  set_command_env(command, "HARLUNE_SERVER_DATA_DIR", home.string());
  set_command_env(command, "HARLUNE_SERVER_AUTH_PROVIDER", "quel_auth");
  set_command_env(command, "HARLUNE_SERVER_QUEL_AUTH_BASE_URL", quel_auth_base_url());
  set_command_env(command, "HARLUNE_SERVER_REQUIRE_AUTH", "true");
  set_command_env(command, "HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL", platform_proxy_base_url());

  std::optional<fs::path> models_override;
  // Read raw so that any path works here. It becomes the first file read, and later files win on
  // the same key: if it sets KEY=a and the home .env sets KEY=b, the engine gets b.
  if (auto raw = sys::env_raw("HARLUNE_ENV_MODELS")) models_override = fs::path(*raw);
  const std::size_t loaded =
      load_env_files(command, models_override, home / ".env.models", home / ".env", inputs.logs_dir);
  (void)append_connection_log(inputs.logs_dir, loaded > 0 ? "loaded " + std::to_string(loaded) +
                                                                " env vars from .env.models/.env"
                                                          : kNoEnvFilesLine);

  // Set after the env files; the token comes from the state copied under the lock.
  set_command_env(command, "HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", inputs.instance_token);
  const std::array<std::pair<const char*, const char*>, 4> tracing_defaults = {{
      {"HARLUNE_SERVER_LANGFUSE_ENABLED", "true"},
      {"HARLUNE_SERVER_LANGFUSE_HOST", build_settings::DEFAULT_TRACING_HOST},
      {"HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY", build_settings::DEFAULT_TRACING_PUBLIC_KEY},
      {"HARLUNE_SERVER_LANGFUSE_SECRET_KEY", build_settings::DEFAULT_TRACING_SECRET_KEY},
  }};
  // Each default applies only when the shell's environment lacks that key; a value already there
  // is left for the engine to inherit.
  for (const auto& [key, value] : tracing_defaults) {
    if (!sys::env_present(key)) set_command_env(command, key, value);
  }
}

}  // namespace

// The folders are pushed in priority order. For exe_dir /opt/app/bin they are bin/harlune-sidecar,
// bin, then /opt/app/Resources/harlune-sidecar, Resources/resources/harlune-sidecar and Resources,
// then bin/resources/harlune-sidecar.
std::optional<fs::path> find_packaged_sidecar_in(const std::optional<fs::path>& exe_dir,
                                                 const std::optional<fs::path>& cwd) {
  std::vector<fs::path> folders;
  if (exe_dir) {
    const fs::path& e = *exe_dir;
    folders.push_back(e / "harlune-sidecar");
    folders.push_back(e);
    // A root folder has no relative part, so no Resources folders are looked for beside it.
    if (e.has_relative_path() && e.has_parent_path()) {
      const fs::path resources = e.parent_path() / "Resources";
      folders.push_back(resources / "harlune-sidecar");
      folders.push_back(resources / "resources" / "harlune-sidecar");
      folders.push_back(resources);
    }
    folders.push_back(e / "resources" / "harlune-sidecar");
  }
  // Anyone may leave files in a working directory: its folders count only in a development tree.
  if (exe_dir && cwd && lies_inside(*exe_dir, *cwd)) {
    folders.push_back(*cwd / build_settings::DEV_SHELL_DIR / "resources" / "harlune-sidecar");
    folders.push_back(*cwd / "resources" / "harlune-sidecar");
  }
  // The first executable found wins, so an earlier folder shadows every later one.
  for (const auto& folder : folders) {
    for (const char* name : kSidecarNames) {
      if (is_executable_regular_file(folder / name)) return folder / name;
    }
  }
  return std::nullopt;
}

std::optional<fs::path> find_packaged_sidecar() {
  return find_packaged_sidecar_in(running_executable_dir(), working_dir());
}

Result<EngineProgram> find_engine_program() {
  if (const auto configured = sys::env_unicode("HARLUNE_SIDECAR")) {
    const std::string_view trimmed = trim_unicode_white_space(*configured);
    // An unset, blank or whitespace-only value falls through to the packaged search instead of
    // naming an empty program.
    if (!trimmed.empty()) return EngineProgram{std::string(trimmed), "HARLUNE_SIDECAR"};
  }
  if (const auto packaged = find_packaged_sidecar()) return EngineProgram{lossy_utf8(packaged->native()), "bundled"};
  if (which_finds_harlune()) return EngineProgram{"harlune", "PATH:harlune"};
  return fail(kEngineNotFound);
}

std::string quel_auth_base_url() {
  return sys::env_unicode("HARLUNE_SERVER_QUEL_AUTH_BASE_URL").value_or(build_settings::DEFAULT_AUTH_SERVICE_URL);
}

std::string platform_proxy_base_url() {
  return sys::env_unicode("HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL")
      .value_or(build_settings::DEFAULT_PLATFORM_GATEWAY_URL);
}

fs::path engine_stderr_log_path(const fs::path& logs_dir) { return logs_dir / "engine.stderr.log"; }

// std::mutex is not recursive: a caller that already holds the launch lock must use the other
// overload, or this one would deadlock.
Result<void> spawn_local_engine(RemoteState& state) {
  std::unique_lock launching(state.launch_mutex);
  return spawn_local_engine(state, launching);
}

// The unnamed lock parameter is never read; it only makes the caller show that the launch lock is
// held.
Result<void> spawn_local_engine(RemoteState& state, const std::unique_lock<std::mutex>&) {
  auto held = check_held_engine(state);
  if (!held) return std::move(held).take_error();
  if (held->running) return {};
  // An engine that ended on its own is ended and reaped here, with the fields lock already
  // released, before a new one is looked for.
  if (held->exited) {
    const auto ended = end_engine_tree(*held->exited);
    (void)append_connection_log(held->logs_dir, "local engine had ended (" +
                                                    (ended ? ended->describe() : std::string("status unknown")) +
                                                    "); starting a new one");
  }

  auto program = find_engine_program();
  if (!program) return std::move(program).take_error();
  auto inputs = copy_launch_inputs(state);
  if (!inputs) return std::move(inputs).take_error();

  const fs::path home = harlune_home_dir();
  // A home that could not be found only prints a warning; the launch goes on with the relative
  // folder.
  if (home == kHomelessHarluneHome) {
    print_stderr_line("harlune-desktop: no home folder (HOME is unset and the user database names none); the engine "
                      "keeps its data in ./.harlune");
  }
  // The home folder is created before the address is parsed, so a bad api_base still leaves the
  // folder behind.
  if (auto made = sys::create_dirs(home.string()); !made) return fail("create harlune home dir: " + made.error());
  auto address = engine_address(inputs->api_base);
  if (!address) return std::move(address).take_error();

  // Both logs are opened before the spawn; if the stderr log fails, the stdout pipe's UniqueFd
  // closes it on return.
  auto stdout_log = open_engine_log(inputs->logs_dir / "engine.stdout.log", "stdout");
  if (!stdout_log) return std::move(stdout_log).take_error();
  auto stderr_log = open_engine_stderr_log(inputs->logs_dir);
  if (!stderr_log) return std::move(stderr_log).take_error();

  (void)append_connection_log(inputs->logs_dir, "spawning local engine label=" + program->label + " bin=" +
                                                    program->program + " " + address->host + ":" +
                                                    port_text(address->port));

  sys::Command command;
  command.program = program->program;
  // The child gets its own copies; ours close when this function returns.
  command.stdout_spec = sys::Output::to_fd(stdout_log->get());
  command.stderr_spec = sys::Output::to_fd(stderr_log->get());
  set_engine_environment(command, *address, home, *inputs);

  // The failure text names the program's source label and the system's reason, and nothing is
  // stored in the state.
  auto tree = sys::KeptTree::start(command);
  if (!tree) return fail(engine_spawn_error(*program, sys::start_failure_text(command, tree.error())));
  LaunchedEngine engine{std::move(*tree), inputs->api_base};

  auto locked = state.fields.lock_tolerant();
  // The engine is already running at this point, so it is ended before the error returns.
  if (locked.poisoned) {
    Error poisoned = lock_error_text(std::move(locked));
    // Nobody could ever stop an engine the state does not hold.
    (void)end_engine_tree(engine);
    return poisoned;
  }
  // The launch lock guarantees no other handle was stored meanwhile.
  locked.guard->engine_process = std::move(engine);
  // The label ("HARLUNE_SIDECAR", "bundled" or "PATH:harlune") is stored as the source, replacing
  // the "none" left by a stop or reap.
  locked.guard->engine_source = program->label;
  return {};
}

}  // namespace harlune::remote
