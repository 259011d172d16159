// Launching and stopping real stand-in engines, and probing real gateways with
// curl. Ports come from the kernel's ephemeral range, never the local gateway range.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <future>
#include <map>

#include "build_settings.hpp"
#include "remote/connect.hpp"
#include "remote/engine_launch.hpp"
#include "remote/engine_stop.hpp"
#include "remote/secret_routes.hpp"
#include "remote/probes.hpp"
#include "remote_test_support.hpp"
#include "sys/os_error.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

// Keys a row may set; each row starts with all of them unset.
const std::vector<std::string> kKeysUnderTest = {
    "HARLUNE_SERVER_HOST", "HARLUNE_SERVER_PORT", "HARLUNE_SERVER_DATA_DIR", "HARLUNE_SERVER_AUTH_PROVIDER",
    "HARLUNE_SERVER_REQUIRE_AUTH", "HARLUNE_SERVER_QUEL_AUTH_BASE_URL", "HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL",
    "HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", "HARLUNE_SERVER_LANGFUSE_ENABLED", "HARLUNE_SERVER_LANGFUSE_HOST",
    "HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY", "HARLUNE_SERVER_LANGFUSE_SECRET_KEY", "HARLUNE_ENV_MODELS", "A", "B", "C",
    "D", "E", "MIXED", "ORDER_KEY", "SHELL_WINS", "FROM_OVERRIDE", "DUP", "STAND_IN_NEVER_LISTEN",
    "STAND_IN_SPAWN_WORKER", "STAND_IN_IGNORE_SIGTERM", "STAND_IN_LISTEN_DELAY_MS", "STAND_IN_BOOTSTRAP_STATUS",
    "STAND_IN_LEAVE_GROUP", "STAND_IN_EXIT_AT_START", "STAND_IN_LISTEN_WHEN", "STAND_IN_FLOOD_MIB",
    "ALL_PROXY", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"};

constexpr std::uintmax_t kEngineLogLimit = 8 << 20;

// The first line of a flooded log that is not a whole flood line ("" when there is
// none); each line names its own length. A last line without its line feed is still
// being written.
std::string first_cut_line(const std::string& text) {
  for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end + 1 - start);
    std::size_t length = 0;
    if (std::sscanf(line.c_str(), "stand-in flood line %*u of %zu bytes ", &length) != 1 || length != line.size()) {
      return line.substr(0, 80);
    }
  }
  return {};
}

std::string fill(std::string text, const TempDir& dir) {
  for (const auto& [placeholder, value] : {std::pair<std::string, std::string>{"{home}", (dir / "home").string()},
                                          {"{dir}", dir.path().string()}}) {
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder)) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// The shell as the tests run it: the stand-in as its engine, a private engine
// home, and nothing inherited that the rows care about.
class EngineTest : public ::testing::Test {
 protected:
  EnvChanges shell_env(const EnvChanges& row) const {
    EnvChanges env;
    for (const auto& key : kKeysUnderTest) env.emplace_back(key, std::nullopt);
    env.emplace_back("HARLUNE_SIDECAR", kStandInEngine);
    env.emplace_back("HARLUNE_HOME", (dir / "home").string());
    env.emplace_back("STAND_IN_RECORD", record.string());
    for (const auto& [key, value] : row) env.emplace_back(key, value ? std::optional(fill(*value, dir)) : std::nullopt);
    return env;
  }

  std::string connection_log() const { return read_text(dir / "data" / "logs" / "connection.log"); }

  std::shared_ptr<RemoteState> state_on_free_port() const {
    return make_state(dir, "http://127.0.0.1:" + std::to_string(unused_port()));
  }

  // A fresh record, then the stand-in launched with `row` added to the shell's environment.
  std::shared_ptr<RemoteState> launch_engine(const EnvChanges& row) {
    fs::remove(record);
    ScopedEnv env(shell_env(row));
    auto state = state_on_free_port();
    EXPECT_TRUE(spawn_local_engine(*state).ok());
    return state;
  }

  TempDir dir;
  fs::path record = dir / "engine-record.jsonl";
};

TEST_F(EngineTest, EngineEnvironmentFollowsShellEnvFilesAndDefaults) {
  const std::string models_env =
      "export A=1\n"
      "B = 'two words'\n"
      "C=\"x\"\n"
      "MIXED='x\"\n"
      "D=\n"
      "E\n"
      "=5\n"
      "# ORDER_KEY=comment\n"
      "HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL=https://proxy.from.file\r\n"
      "ORDER_KEY=models\n"
      "SHELL_WINS=file\n"
      "HARLUNE_SERVER_HOST=8.8.8.8\n";
  const std::string dot_env =
      "HARLUNE_SERVER_PORT=9001\n"
      "ORDER_KEY=env\n"
      "HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY=file-key\n"
      "HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN=file-token\n"
      "DUP=1\n"
      "DUP=2\n";
  using Expected = std::map<std::string, std::optional<std::string>>;
  struct Case {
    const char* name;
    std::string api_base;
    EnvChanges shell;
    std::map<std::string, std::string> files;
    Expected expected;
    std::string log_line;
  };
  const Case cases[] = {
      {"env files fill the gaps the shell leaves",
       "http://127.0.0.1:8770",
       {{"HARLUNE_SERVER_HOST", "9.9.9.9"},
        {"HARLUNE_SERVER_QUEL_AUTH_BASE_URL", ""},
        {"HARLUNE_SERVER_LANGFUSE_HOST", ""},
        {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", "shell-token"},
        {"SHELL_WINS", "shell"},
        {"HARLUNE_ENV_MODELS", "{dir}/override.env"}},
       {{"{dir}/override.env", "FROM_OVERRIDE=1\nORDER_KEY=override\n"},
        {"{home}/.env.models", models_env},
        {"{home}/.env", dot_env}},
       {{"HARLUNE_SERVER_HOST", "127.0.0.1"},
        {"HARLUNE_SERVER_PORT", "9001"},
        {"HARLUNE_SERVER_DATA_DIR", "{home}"},
        {"HARLUNE_SERVER_AUTH_PROVIDER", "quel_auth"},
        {"HARLUNE_SERVER_REQUIRE_AUTH", "true"},
        {"HARLUNE_SERVER_QUEL_AUTH_BASE_URL", ""},
        {"HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL", "https://proxy.from.file"},
        {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken},
        {"HARLUNE_SERVER_LANGFUSE_ENABLED", "true"},
        {"HARLUNE_SERVER_LANGFUSE_HOST", ""},
        {"HARLUNE_SERVER_LANGFUSE_PUBLIC_KEY", build_settings::DEFAULT_TRACING_PUBLIC_KEY},
        {"HARLUNE_SERVER_LANGFUSE_SECRET_KEY", build_settings::DEFAULT_TRACING_SECRET_KEY},
        {"A", "1"},
        {"B", "two words"},
        {"C", "x"},
        {"MIXED", "'x\""},
        {"D", std::nullopt},
        {"E", std::nullopt},
        {"ORDER_KEY", "env"},
        {"SHELL_WINS", "shell"},
        {"FROM_OVERRIDE", "1"},
        {"DUP", "2"}},
       // FROM_OVERRIDE ORDER_KEY A B C MIXED PLATFORM_PROXY PORT LANGFUSE_PUBLIC_KEY DUP
       "loaded 10 env vars from .env.models/.env"},
      {"built-in values when nothing else is there",
       "http://127.0.0.1:8771",
       {{"HARLUNE_SERVER_QUEL_AUTH_BASE_URL", "https://bad\xff"}},
       {},
       {{"HARLUNE_SERVER_HOST", "127.0.0.1"},
        {"HARLUNE_SERVER_PORT", "8771"},
        {"HARLUNE_SERVER_QUEL_AUTH_BASE_URL", build_settings::DEFAULT_AUTH_SERVICE_URL},
        {"HARLUNE_SERVER_PLATFORM_PROXY_BASE_URL", build_settings::DEFAULT_PLATFORM_GATEWAY_URL},
        {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken},
        {"HARLUNE_SERVER_LANGFUSE_ENABLED", "true"},
        {"HARLUNE_SERVER_LANGFUSE_HOST", build_settings::DEFAULT_TRACING_HOST}},
       "no platform .env.models"},
      {"tracing keys only from the shell; default https port",
       "https://127.0.0.1",
       {{"HARLUNE_SERVER_LANGFUSE_ENABLED", "false"}},
       {{"{home}/.env", "HARLUNE_SERVER_LANGFUSE_HOST=https://trace.from.file\n"}},
       {{"HARLUNE_SERVER_PORT", "443"},
        {"HARLUNE_SERVER_LANGFUSE_ENABLED", "false"},
        {"HARLUNE_SERVER_LANGFUSE_HOST", build_settings::DEFAULT_TRACING_HOST}},
       "loaded 1 env vars from .env.models/.env"},
      {"IPv6 host keeps its brackets; default http port",
       "http://[::1]",
       {},
       {},
       {{"HARLUNE_SERVER_HOST", "[::1]"}, {"HARLUNE_SERVER_PORT", "80"}},
       "spawning local engine label=HARLUNE_SIDECAR bin=" + kStandInEngine + " [::1]:80"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir / "home");
    fs::remove_all(dir / "data");
    fs::remove(record);
    for (const auto& [path, content] : c.files) write_text(fill(path, dir), content);
    EnvChanges row = c.shell;
    row.emplace_back("STAND_IN_NEVER_LISTEN", "1");
    ScopedEnv env(shell_env(row));
    const auto state = make_state(dir, c.api_base);

    const auto spawned = spawn_local_engine(*state);
    ASSERT_TRUE(spawned.ok()) << spawned.error();
    const auto start = wait_for_recorded(record, "start");
    ASSERT_TRUE(start.has_value());
    ASSERT_TRUE(stop_local_engine(*state).ok());

    const Json& engine_env = (*start)["env"];
    for (const auto& [key, value] : c.expected) {
      if (!value) {
        EXPECT_FALSE(engine_env.contains(key)) << key;
      } else {
        ASSERT_TRUE(engine_env.contains(key)) << key;
        EXPECT_EQ(engine_env[key], fill(*value, dir)) << key;
      }
    }
    EXPECT_NE(connection_log().find("] " + c.log_line), std::string::npos) << connection_log();
  }
}

TEST_F(EngineTest, StopEndsEveryProcessTheEngineStarted) {
  for (const auto& tree_case : engine_tree_cases(dir)) {
    SCOPED_TRACE(tree_case.name);
    fs::remove(dir / "sleeper.pid");
    const auto state = launch_engine(tree_case.env);
    const std::vector<pid_t> started = engine_tree_pids(tree_case, record, dir);
    ASSERT_FALSE(started.empty()) << "the engine's processes did not all start";
    const pid_t engine_pid = started.front();
    EXPECT_EQ(recorded(record, "start").front()["pgid"], recorded(record, "start").front()["ppid"])
        << "the engine starts in its keeper's group";

    auto stopping = std::async(std::launch::async, [&] { return stop_local_engine(*state); });
    // The grace, and a second for the SIGKILL; only a stop that waited for nothing could take longer.
    const bool all_gone = wait_until([&] { return std::ranges::none_of(started, process_alive); },
                                     std::chrono::seconds(3));
    EXPECT_TRUE(all_gone) << "still running: " << ::testing::PrintToString(kill_survivors(started));
    ASSERT_EQ(stopping.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_TRUE(stopping.get().ok());
    EXPECT_FALSE(process_alive(engine_pid));
    EXPECT_TRUE(children_of(::getpid()).empty()) << "the engine's keeper is reaped";
    EXPECT_NE(connection_log().find("] stopping local engine\n"), std::string::npos);
    const auto info = server_info(*state);
    EXPECT_EQ(info->engine_status, EngineStatus::Stopped);
    EXPECT_EQ(info->python, "none");
  }
}

TEST_F(EngineTest, TheStateAnswersWhileAStopWaitsForTheEngine) {
  const auto state = launch_engine({{"STAND_IN_IGNORE_SIGTERM", "1"}});
  const auto listening = wait_for_recorded(record, "listening");  // SIGTERM is ignored by then
  ASSERT_TRUE(listening.has_value());
  const pid_t engine = (*listening)["pid"];
  ASSERT_TRUE(set_engine_status(*state, EngineStatus::Ready).ok());

  auto stopping = std::async(std::launch::async, [&] { return stop_local_engine(*state); });
  // The snapshot get_server_info answers with: Stopped once the stop has taken the engine out.
  ASSERT_TRUE(wait_until([&] { return server_info(*state)->engine_status == EngineStatus::Stopped; }));
  const bool engine_alive = process_alive(engine);
  const bool stop_returned = stopping.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
  EXPECT_TRUE(engine_alive) << "the snapshot waited for the engine to end";
  EXPECT_FALSE(stop_returned) << "the snapshot waited for the stop";
  EXPECT_TRUE(stopping.get().ok());
  EXPECT_FALSE(process_alive(engine));
}

TEST_F(EngineTest, EngineThatExitsAtOnceEndsTheBootstrapWait) {
  ScopedEnv env(shell_env({{"STAND_IN_EXIT_AT_START", "3"}}));
  const auto state = state_on_free_port();
  ASSERT_TRUE(spawn_local_engine(*state).ok());

  auto waiting = std::async(std::launch::async, [&] { return wait_for_bootstrap(*state, std::chrono::seconds(90)); });
  // Generous, yet far below the 90 s it used to wait for an engine that had gone.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  const auto waited = waiting.get();
  ASSERT_FALSE(waited.ok());
  const fs::path stderr_log = dir / "data" / "logs" / "engine.stderr.log";
  EXPECT_EQ(waited.error(), "本地引擎已退出（exit status: 3）: 详见 " + stderr_log.string());
  // The pipe into the log may still hold the engine's last line for a moment.
  EXPECT_TRUE(wait_until([&] { return read_text(stderr_log).find("STAND_IN_EXIT_AT_START") != std::string::npos; }));
}

TEST_F(EngineTest, AServerThatTakesTheLaunchedEnginesPortGetsNoRequest) {
  // Open to another user's server, whose record goes into a folder anyone may write.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path shared = dir / "stranger";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  struct Case {
    const char* name;
    std::vector<std::string> run_as;
  };
  const Case cases[] = {
      {"another instance's engine", {}},
      {"a server of another user", {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"}},  // last: may skip
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.run_as.empty() && ::geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
    // The engine opens its port only once the test lets it, and the stranger holds it by then.
    const fs::path may_listen = dir / "engine-may-listen";
    fs::remove(may_listen);
    const auto state = launch_engine({{"STAND_IN_LISTEN_WHEN", may_listen.string()}});
    ASSERT_TRUE(wait_for_recorded(record, "start"));
    const std::string port = recorded(record, "start").front()["env"]["HARLUNE_SERVER_PORT"];
    const fs::path stranger_record = shared / (std::string(c.name) + ".jsonl");
    // It knows the token, as another instance on this data folder would.
    StandIn stranger({{"HARLUNE_SERVER_PORT", port}, {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken}},
                     stranger_record, c.run_as);
    ASSERT_TRUE(stranger.wait_listening());

    // A wait while the engine runs and the stranger holds its port ends by its own deadline.
    const auto held_off = wait_for_bootstrap(*state, std::chrono::seconds(2));
    ASSERT_FALSE(held_off.ok()) << "answered by the stranger";
    EXPECT_TRUE(held_off.error().ends_with(": the port is not held by the engine this shell launched"))
        << held_off.error();
    // Let go, the engine fails to bind, and the next wait ends at once with its exit status.
    write_text(may_listen, "");
    const auto waited = wait_for_bootstrap(*state, std::chrono::seconds(90));
    ASSERT_FALSE(waited.ok()) << "answered by the stranger";
    EXPECT_EQ(waited.error(), "本地引擎已退出（exit status: 1）: 详见 " +
                                  (dir / "data" / "logs" / "engine.stderr.log").string());
    EXPECT_TRUE(wait_for_recorded(record, "bind_failed"));
    EXPECT_TRUE(recorded(stranger_record, "request").empty()) << read_text(stranger_record);
    EXPECT_EQ(connection_log().find("bootstrap ok"), std::string::npos) << connection_log();
  }
}

TEST_F(EngineTest, AnEngineAdoptedAfterTheLaunchedOneEndedIsJudgedAsAnyAdoptedEngine) {
  const auto state = launch_engine({{"STAND_IN_EXIT_AT_START", "0"}});
  ASSERT_TRUE(wait_until([&] {
    auto fields = state->fields.lock(kRemoteStateLockPoisoned);
    return fields.ok() && (*fields)->engine_process && engine_has_exited(*(*fields)->engine_process);
  }));
  const std::string base = *current_api_base(*state);
  const std::string port = base.substr(base.rfind(':') + 1);
  // This user's engine on that port, as the identity probe would adopt it.
  StandIn adopted({{"HARLUNE_SERVER_PORT", port}, {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken}},
                  dir / "adopted.jsonl");
  ASSERT_TRUE(adopted.wait_listening());
  const auto route = sign_in_route(*state, base);
  ASSERT_TRUE(route.ok()) << route.error();
  EXPECT_TRUE(std::holds_alternative<PinnedRoute>(*route)) << "the ended launcher's handle refused the sign-in";
}

TEST_F(EngineTest, EngineThatEndedOnItsOwnIsReplaced) {
  ScopedEnv env(shell_env({}));
  const auto state = state_on_free_port();
  ASSERT_TRUE(spawn_local_engine(*state).ok());
  ASSERT_TRUE(wait_for_recorded(record, "listening"));
  ASSERT_TRUE(spawn_local_engine(*state).ok());
  EXPECT_EQ(recorded(record, "start").size(), 1u) << "a running engine is kept";

  const pid_t first = recorded(record, "start").front()["pid"];
  ::kill(first, SIGKILL);
  // Its keeper follows once nothing of the engine's tree is left.
  ASSERT_TRUE(wait_until([&] {
    auto fields = state->fields.lock(kRemoteStateLockPoisoned);
    return fields.ok() && (*fields)->engine_process && engine_has_exited(*(*fields)->engine_process);
  }));

  ASSERT_TRUE(spawn_local_engine(*state).ok());
  ASSERT_TRUE(wait_until([&] { return recorded(record, "start").size() == 2; }));
  const pid_t second = recorded(record, "start").back()["pid"];
  EXPECT_NE(second, first);
  {
    auto fields = state->fields.lock(kRemoteStateLockPoisoned);
    ASSERT_TRUE(fields.ok() && (*fields)->engine_process);
    EXPECT_EQ((*fields)->engine_process->pid(), second);
    EXPECT_EQ((*fields)->engine_source, "HARLUNE_SIDECAR");
  }
  EXPECT_NE(connection_log().find("] local engine had ended (signal: 9"), std::string::npos) << connection_log();
}

TEST_F(EngineTest, EngineLogsArePrivateMovedAsideAtLaunchPast8MiBAndNeverFollowALink) {
  const fs::path logs = dir / "data" / "logs";
  const std::string full(8 << 20, 'o');
  make_state(dir, "http://127.0.0.1:1");  // the logs folder, as setup leaves it
  write_text(logs / "engine.stdout.log", full);
  write_text(logs / "engine.stdout.log.1", "older\n");
  write_text(logs / "engine.stderr.log", full.substr(1));

  const auto state = launch_engine({});
  ASSERT_TRUE(wait_for_recorded(record, "listening"));
  EXPECT_EQ(read_text(logs / "engine.stdout.log.1"), full);
  EXPECT_LT(fs::file_size(logs / "engine.stdout.log"), full.size());
  EXPECT_EQ(file_mode(logs / "engine.stdout.log"), 0600u & ~current_umask());
  EXPECT_EQ(read_text(logs / "engine.stderr.log").substr(0, full.size() - 1), full.substr(1))
      << "one byte short of the limit stays";
  EXPECT_FALSE(fs::exists(logs / "engine.stderr.log.1"));
  ASSERT_TRUE(stop_local_engine(*state).ok());

  write_text(dir / "elsewhere", "theirs\n");
  fs::remove(logs / "engine.stderr.log");
  fs::create_symlink(dir / "elsewhere", logs / "engine.stderr.log");
  ScopedEnv env(shell_env({}));
  const auto refused = spawn_local_engine(*state);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error(), "open engine stderr log: a symbolic link, not followed");
  EXPECT_EQ(read_text(dir / "elsewhere"), "theirs\n");
}

// A runaway engine writes without pause to both streams; it is never held up for
// good, answers meanwhile, and each log stays within 8 MiB plus one older copy of
// whole lines. The sizes are checked all along, so a log without a bound fails the
// test before it grows far.
TEST_F(EngineTest, AnEngineThatFloodsItsOutputKeepsItsLogsWithinTheBoundAndAnswers) {
  const fs::path logs = dir / "data" / "logs";
  const auto state = launch_engine({{"STAND_IN_FLOOD_MIB", "40"}});
  const std::vector<fs::path> files = {logs / "engine.stdout.log", logs / "engine.stdout.log.1",
                                       logs / "engine.stderr.log", logs / "engine.stderr.log.1"};
  std::string over_the_bound;
  const auto within_bound = [&] {
    for (const auto& file : files) {
      std::error_code missing;
      const auto size = fs::file_size(file, missing);
      if (!missing && size > kEngineLogLimit) over_the_bound = file.string() + " holds " + std::to_string(size);
    }
    return over_the_bound.empty();
  };
  ASSERT_TRUE(wait_until([&] { return !within_bound() || !recorded(record, "flooded").empty(); },
                         std::chrono::seconds(120)));
  ASSERT_EQ(over_the_bound, "");
  EXPECT_TRUE(recorded(record, "flood_failed").empty()) << read_text(record);
  const auto answered = wait_for_bootstrap(*state, std::chrono::seconds(30));
  EXPECT_TRUE(answered.ok()) << answered.error();
  EXPECT_TRUE(within_bound()) << over_the_bound;

  ASSERT_TRUE(stop_local_engine(*state).ok());
  for (const auto& file : files) {
    SCOPED_TRACE(file.string());
    const std::string text = read_text(file);
    EXPECT_EQ(first_cut_line(text), "");
    if (file.extension() == ".1") {
      // Moved at a line end near the limit, not emptied early.
      EXPECT_GT(text.size(), kEngineLogLimit - (1 << 20));
      EXPECT_TRUE(text.ends_with('\n'));
    }
  }
}

// A log whose ".1" name is a folder cannot be moved aside: it keeps taking lines
// past its limit, standard error says why once, and the engine starts.
TEST_F(EngineTest, LogsThatCannotBeMovedAsideKeepTakingLines) {
  const fs::path logs = dir / "data" / "logs";
  make_state(dir, "http://127.0.0.1:1");  // the logs folder, as setup leaves it
  const std::string full_engine_log(kEngineLogLimit, 'o');
  const std::string full_connection_log((1 << 20) - 1, 'o');
  write_text(logs / "engine.stderr.log", full_engine_log + "\n");
  write_text(logs / "connection.log", full_connection_log + "\n");
  fs::create_directory(logs / "engine.stderr.log.1");
  fs::create_directory(logs / "connection.log.1");

  ::testing::internal::CaptureStderr();
  const auto state = launch_engine({{"STAND_IN_EXIT_AT_START", "3"}});
  const std::string said = ::testing::internal::GetCapturedStderr();
  const auto engine_log_has = [&](const std::string& text) {
    return read_text(logs / "engine.stderr.log").find(text) != std::string::npos;
  };
  EXPECT_TRUE(wait_until([&] { return engine_log_has("(STAND_IN_EXIT_AT_START)"); }));
  EXPECT_TRUE(read_text(logs / "engine.stderr.log").starts_with(full_engine_log));
  EXPECT_TRUE(connection_log().starts_with(full_connection_log));
  EXPECT_NE(connection_log().find("] spawning local engine label=HARLUNE_SIDECAR"), std::string::npos);
  for (const char* name : {"engine.stderr.log", "connection.log"}) {
    const std::string log = (logs / name).string();
    EXPECT_NE(said.find("harlune-desktop: cannot move " + log + " to " + log +
                        ".1 (Is a directory (os error 21)); appending to it instead\n"),
              std::string::npos)
        << said;
  }
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 2) << said;
}

// A user the database does not know, with no HOME: the engine's data goes to
// .harlune in the working directory, and standard error says so.
TEST_F(EngineTest, WithNoHomeAtAllTheEngineHomeIsInTheWorkingDirectory) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can become a user the database does not know";
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  const fs::path work = dir / "work";
  fs::create_directories(work);
  fs::permissions(work, fs::perms::all);
  // Its launch fails right after the engine home is made.
  const auto state = make_state(dir, "mailto:someone@example.org");
  ScopedEnv env(shell_env({{"HARLUNE_HOME", std::nullopt}, {"HOME", std::nullopt}, {"USERPROFILE", std::nullopt}}));
  EXPECT_EXIT(
      {
        if (::chdir(work.c_str()) != 0 || ::setuid(unknown) != 0) std::_Exit(2);
        const auto spawned = spawn_local_engine(*state);
        const bool as_expected = harlune_home_dir() == ".harlune" && !spawned.ok() &&
                                 spawned.error() == "api_base missing host" && fs::is_directory(".harlune");
        std::_Exit(as_expected ? 0 : 1);
      },
      ::testing::ExitedWithCode(0),
      "harlune-desktop: no home folder \\(HOME is unset and the user database names none\\); the engine keeps its "
      "data in \\./\\.harlune");
}

TEST_F(EngineTest, LaunchFailuresNameTheirCause) {
  struct Case {
    std::string sidecar;
    std::string api_base;
    std::string prefix;
    std::string rest;  // empty: not compared
  };
  const Case cases[] = {
      {"  /nonexistent/engine  ", "http://127.0.0.1:8770",
       "无法启动本地引擎（HARLUNE_SIDECAR）。请安装 harlune 或设置 HARLUNE_SIDECAR。详情: ", sys::os_error_text(ENOENT)},
      {kStandInEngine, "http//missing-scheme", "invalid api_base: ", ""},
      {kStandInEngine, "mailto:someone@example.org", "api_base missing host", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.api_base);
    ScopedEnv env(shell_env({{"HARLUNE_SIDECAR", c.sidecar}}));
    const auto state = make_state(dir, c.api_base);
    const auto spawned = spawn_local_engine(*state);
    ASSERT_FALSE(spawned.ok());
    EXPECT_EQ(spawned.error().rfind(c.prefix, 0), 0u) << spawned.error();
    if (!c.rest.empty()) {
      EXPECT_EQ(spawned.error(), c.prefix + c.rest);
    }
    const auto info = server_info(*state);
    EXPECT_EQ(info->python, "none");
  }
}

TEST_F(EngineTest, BootstrapAnswersThatCountAsUp) {
  struct Case {
    const char* status;
    std::string error;  // empty: up
  };
  const Case cases[] = {{"200", ""}, {"401", ""}, {"403", ""}, {"404", "HTTP 404"}, {"500", "HTTP 500"}};
  ScopedEnv env(shell_env({}));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const fs::path gateway_record = dir / (std::string("gateway-") + c.status + ".jsonl");
    const std::string port = std::to_string(unused_port());
    StandIn gateway({{"HARLUNE_SERVER_PORT", port}, {"STAND_IN_BOOTSTRAP_STATUS", c.status}}, gateway_record);
    ASSERT_TRUE(gateway.wait_listening());
    const auto probed = probe_http_status("http://127.0.0.1:" + port + "/webui/bootstrap", true);
    EXPECT_EQ(probed.ok() ? "" : probed.error(), c.error);
  }

  const auto nobody = probe_http_status("http://127.0.0.1:" + std::to_string(unused_port()) + "/webui/bootstrap", true);
  ASSERT_FALSE(nobody.ok());
  EXPECT_EQ(nobody.error().rfind("HTTP 000 (curl: ", 0), 0u) << nobody.error();
  EXPECT_EQ(nobody.error().back(), ')');
}

TEST_F(EngineTest, DirectProbesIgnoreADeadProxy) {
  const std::string dead_proxy = "http://127.0.0.1:" + std::to_string(unused_port());
  ScopedEnv env(shell_env({{"HTTP_PROXY", dead_proxy}, {"http_proxy", dead_proxy}, {"ALL_PROXY", dead_proxy}}));
  // 127.0.0.2 is loopback, yet not a local address to the shell: the remote branch.
  const std::string port = std::to_string(unused_port());
  StandIn gateway({{"HARLUNE_SERVER_HOST", "127.0.0.2"}, {"HARLUNE_SERVER_PORT", port}}, dir / "gateway.jsonl");
  ASSERT_TRUE(gateway.wait_listening());
  const std::string base = "http://127.0.0.2:" + port;

  const auto through_proxy = probe_http_status(base + "/webui/bootstrap", false);
  ASSERT_FALSE(through_proxy.ok()) << "the dead proxy must be in effect for this test to mean anything";
  EXPECT_TRUE(probe_http_status(base + "/webui/bootstrap", true).ok());

  const auto state = make_state(dir, base);
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->engine_status, EngineStatus::Ready);
  EXPECT_EQ(connected->api_base, base);
  EXPECT_FALSE(fs::exists(record)) << "a remote gateway is never launched";
}

TEST_F(EngineTest, RemoteGatewayThatIsDownIsRecordedAsCrashed) {
  ScopedEnv env(shell_env({}));
  const std::string port = std::to_string(unused_port());
  const std::string base = "http://127.0.0.2:" + port + "//";
  const std::string bootstrap = "http://127.0.0.2:" + port + "/webui/bootstrap";
  const auto state = make_state(dir, base);

  const auto connected = connect_engine(*state);
  ASSERT_FALSE(connected.ok());
  const std::string& message = connected.error();
  const std::string prefix = "远程引擎不可用（" + base + "）: 等待本地引擎超时（" + bootstrap + "）: direct: HTTP 000 (";
  EXPECT_EQ(message.rfind(prefix, 0), 0u) << message;
  EXPECT_NE(message.find("); proxy: HTTP 000 ("), std::string::npos) << message;
  {
    auto fields = state->fields.lock(kRemoteStateLockPoisoned);
    ASSERT_TRUE(fields.ok());
    EXPECT_EQ((*fields)->status, EngineStatus::Crashed);
    EXPECT_EQ((*fields)->last_error, message);
  }

  StandIn gateway({{"HARLUNE_SERVER_HOST", "127.0.0.2"}, {"HARLUNE_SERVER_PORT", port}}, dir / "gateway.jsonl");
  ASSERT_TRUE(gateway.wait_listening());
  const auto again = connect_engine(*state);
  ASSERT_TRUE(again.ok()) << again.error();
  auto fields = state->fields.lock(kRemoteStateLockPoisoned);
  EXPECT_EQ((*fields)->status, EngineStatus::Ready);
  EXPECT_FALSE((*fields)->last_error.has_value());
}

// The state keeps the address as given; the log lines and the messages show its password as "redacted".
TEST_F(EngineTest, APasswordInTheAddressIsShownRedacted) {
  ScopedEnv env(shell_env({}));
  const std::string port = std::to_string(unused_port());
  const std::string base = "http://alice:s3cr3t@127.0.0.2:" + port;
  const std::string shown = "http://alice:redacted@127.0.0.2:" + port;
  const auto state = make_state(dir, base);

  const auto down = connect_engine(*state);
  ASSERT_FALSE(down.ok());
  EXPECT_TRUE(down.error().starts_with("远程引擎不可用（" + shown + "）: 等待本地引擎超时（" + shown + "/webui/bootstrap）"))
      << down.error();
  EXPECT_EQ(down.error().find("s3cr3t"), std::string::npos) << down.error();
  EXPECT_EQ((**state->fields.lock(kRemoteStateLockPoisoned)).last_error, down.error());

  StandIn gateway({{"HARLUNE_SERVER_HOST", "127.0.0.2"}, {"HARLUNE_SERVER_PORT", port}}, dir / "gateway.jsonl");
  ASSERT_TRUE(gateway.wait_listening());
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->api_base, base);
  const std::string log = read_text(dir / "data" / "logs" / "connection.log");
  EXPECT_NE(log.find("] connect start api_base=" + shown + "\n"), std::string::npos) << log;
  EXPECT_NE(log.find("] bootstrap ok " + shown + "/webui/bootstrap\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cr3t"), std::string::npos) << log;
}

}  // namespace
}  // namespace harlune::remote
