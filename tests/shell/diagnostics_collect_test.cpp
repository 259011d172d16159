#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "diagnostics_fixture.hpp"
#include "shell/diagnostics.hpp"

namespace harlune::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "diagnostics-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~TempDir() { fs::remove_all(path); }
  fs::path path;
};

void write_bytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(ConnectionLogTail, LastBytesDecoded) {
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::string tail;
  };
  const Case cases[] = {
      {"missing", std::nullopt, "(no log)"},
      {"empty", "", ""},
      {"short", "[1] connect start\n", "[1] connect start\n"},
      {"exactly 8000 bytes", "A" + std::string(7999, 'b'), "A" + std::string(7999, 'b')},
      {"8001 bytes lose the first", "A" + std::string(8000, 'b'), std::string(8000, 'b')},
      {"a character cut at the start", "\xc3\xa9" + std::string(7999, 'x'),
       "\uFFFD" + std::string(7999, 'x')},
      {"invalid bytes inside",
       "a\xff"
       "b",
       "a\uFFFD"
       "b"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    if (c.content) write_bytes(dir.path / "connection.log", *c.content);
    EXPECT_EQ(read_connection_log_tail(dir.path), c.tail) << c.name;
  }
}

TEST(ConnectionLogTail, UnreadableLogCountsAsNoLog) {
  const std::pair<const char*, std::function<void(const fs::path&)>> cases[] = {
      {"a directory", [](const fs::path& log) { fs::create_directory(log); }},
      {"a FIFO", [](const fs::path& log) { ::mkfifo(log.c_str(), 0600); }},
      {"a link to a device", [](const fs::path& log) { fs::create_symlink("/dev/null", log); }},
  };
  for (const auto& [name, arrange] : cases) {
    TempDir dir;
    arrange(dir.path / "connection.log");
    EXPECT_EQ(read_connection_log_tail(dir.path), "(no log)") << name;
  }
}

remote::RemoteStateInit state_init(const fs::path& logs_dir) {
  return remote::RemoteStateInit{"http://127.0.0.1:8766", "token", logs_dir, logs_dir / "server.json",
                                 "0.3.1"};
}

TEST(CollectDiagnostics, ToolsRunWithoutTheStateLock) {
  TempDir dir;
  write_bytes(dir.path / "connection.log", "[1700000000] selected local gateway http://127.0.0.1:8770\n");
  remote::RemoteState state(state_init(dir.path));
  {
    auto fields = state.fields.lock_tolerant();
    fields.guard->last_error = "bootstrap timed out";
    fields.guard->status = remote::EngineStatus::Crashed;
  }

  FakeMachine machine{linux_outputs()};
  DiagnosticsSystem system = machine.system();
  const ToolRunner answer = system.run_tool;
  std::optional<bool> locked_while_tool_ran;
  std::thread other_user;
  system.run_tool = [&](const std::string& program, const std::vector<std::string>& args) {
    if (!locked_while_tool_ran) {
      // Another user of the state (a connect job, say) on its own thread.
      auto locked = std::make_shared<std::promise<void>>();
      auto done = locked->get_future();
      other_user = std::thread([&state, locked] {
        auto fields = state.fields.lock_tolerant();
        locked->set_value();
      });
      // Generous bound so a held lock fails the test instead of hanging it.
      locked_while_tool_ran = done.wait_for(30s) == std::future_status::ready;
    }
    return answer(program, args);
  };

  const auto report = collect_diagnostics(state, system);
  other_user.join();
  ASSERT_TRUE(report.ok()) << report.error();
  EXPECT_EQ(locked_while_tool_ran, true);
  EXPECT_EQ(row_value(*report, "runtime", "Engine status"), "Crashed");
  EXPECT_EQ(row_value(*report, "runtime", "API base"), "http://127.0.0.1:8766");
  EXPECT_EQ(row_value(*report, "runtime", "Logs dir"), dir.path.string());
  EXPECT_EQ(row_value(*report, "runtime", "Last error"), "bootstrap timed out");
  EXPECT_EQ(row_value(*report, "runtime", "Connection log (tail)"),
            "[1700000000] selected local gateway http://127.0.0.1:8770");
  EXPECT_EQ(report->issues.at(1).message, "Last engine error: bootstrap timed out");
}

TEST(CollectDiagnostics, PoisonedLockRunsNoTool) {
  TempDir dir;
  remote::RemoteState state(state_init(dir.path));
  try {
    auto fields = state.fields.lock_tolerant();
    throw std::runtime_error("abandoned while locked");
  } catch (const std::runtime_error&) {
  }
  FakeMachine machine{linux_outputs()};
  const auto report = collect_diagnostics(state, machine.system());
  ASSERT_FALSE(report.ok());
  EXPECT_EQ(report.error(), "remote state lock poisoned");
  EXPECT_TRUE(machine.asked.empty());
}

// Gone, or a zombie that nobody has reaped yet.
bool process_ended(pid_t pid) {
  for (int attempt = 0; attempt < 200; ++attempt) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return true;
    const auto state = line.find(") ");
    if (state != std::string::npos && line[state + 2] == 'Z') return true;
    std::this_thread::sleep_for(50ms);
  }
  return false;
}

TEST(CollectDiagnostics, AToolThatHangsIsKilledWithItsPipelineAndItsRowLeftOut) {
  TempDir dir;
  const fs::path pid_file = dir.path / "sleep.pid";
  FakeMachine machine{linux_outputs()};
  DiagnosticsSystem system = machine.system();
  const ToolRunner answer = system.run_tool;
  system.run_tool = [&](const std::string& program, const std::vector<std::string>& args) {
    if (program != "uptime") return answer(program, args);
    // Prints only if it is let run to its end; its background child must die with it.
    return run_tool(
        "bash", {"-c", "sleep 30 >/dev/null & echo $! > '" + pid_file.string() + "'; wait; echo up 1 day"},
        1s);
  };
  const auto report = build_diagnostics_report(fixture_snapshot(), std::nullopt, "", system);
  EXPECT_EQ(row_value(report, "system", "Uptime"), std::nullopt);
  EXPECT_TRUE(row_value(report, "system", "Disk /"));
  EXPECT_TRUE(row_value(report, "system", "Top processes"));
  const std::string pid_text = read_bytes(pid_file);
  ASSERT_FALSE(pid_text.empty());
  EXPECT_TRUE(process_ended(std::stoi(pid_text)));
}

// A tool on PATH that prints `bytes` bytes and succeeds.
class FloodingUptime {
 public:
  explicit FloodingUptime(std::size_t bytes) : saved_path_(std::getenv("PATH")) {
    const fs::path script = dir_.path / "uptime";
    write_bytes(script, "#!/bin/sh\nhead -c " + std::to_string(bytes) + " /dev/zero | tr '\\0' u\n");
    fs::permissions(script, fs::perms::owner_all);
    ::setenv("PATH", (dir_.path.string() + ":" + saved_path_).c_str(), 1);
  }
  ~FloodingUptime() { ::setenv("PATH", saved_path_.c_str(), 1); }

 private:
  TempDir dir_;
  std::string saved_path_;
};

TEST(CollectDiagnostics, AToolThatPrintsTooMuchIsEndedAndItsRowLeftOut) {
  const struct {
    std::size_t bytes;
    std::optional<std::string> row;
  } cases[] = {
      {TOOL_OUTPUT_LIMIT, std::string(TOOL_OUTPUT_LIMIT, 'u')},
      {TOOL_OUTPUT_LIMIT + 1, std::nullopt},
  };
  for (const auto& c : cases) {
    FloodingUptime uptime(c.bytes);
    FakeMachine machine{linux_outputs()};
    DiagnosticsSystem system = machine.system();
    const ToolRunner answer = system.run_tool;
    const ToolRunner live = system_tool_runner({}, std::chrono::minutes(2));
    system.run_tool = [&](const std::string& program, const std::vector<std::string>& args) {
      return program == "uptime" ? live(program, args) : answer(program, args);
    };
    const auto report = build_diagnostics_report(fixture_snapshot(), std::nullopt, "", system);
    EXPECT_EQ(row_value(report, "system", "Uptime"), c.row) << c.bytes;
    EXPECT_TRUE(row_value(report, "system", "Disk /")) << c.bytes;
  }
}

}  // namespace
}  // namespace harlune::testing
