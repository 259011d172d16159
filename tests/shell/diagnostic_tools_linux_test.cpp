#include <gtest/gtest.h>

#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>

#include "diagnostics_fixture.hpp"
#include "shell/diagnostic_tools.hpp"
#include "shell/diagnostics.hpp"
#include "sys/process/process.hpp"

namespace harlune::testing {
namespace {

TEST(OsRelease, Values) {
  const std::string os_release =
      "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "VERSION_ID=\"12\"\n"
      "VERSION=12\n"
      "VARIANT='Server Edition'\n"
      "BUILD_ID=\"say \\\"hi\\\" \\$HOME \\n\"\n"
      "# ID=commented\n"
      "EMPTY=\"\"\n";
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME", "Debian GNU/Linux"},
      {"VERSION_ID", "12"},
      {"VERSION", "12"},
      {"VARIANT", "Server Edition"},
      {"BUILD_ID", "say \"hi\" $HOME \\n"},
      {"ID", std::nullopt},
      {"EMPTY", std::nullopt},
      {"PRETTY", std::nullopt},
  };
  for (const auto& [key, value] : cases) EXPECT_EQ(os_release_value(os_release, key), value) << key;
}

TEST(OsRelease, NameAndVersion) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nVERSION_ID=\"12\"\nVERSION=\"12 (bookworm)\"\n", "Debian GNU/Linux 12"},
      {"NAME=\"Arch Linux\"\nBUILD_ID=rolling\n", "Arch Linux"},
      {"VERSION_ID=3.19\n", "3.19"},
      {"ID=unknown\n", std::nullopt},
  };
  for (const auto& [os_release, expected] : cases) EXPECT_EQ(os_name_and_version(os_release), expected) << os_release;
}

std::string meminfo(std::uint64_t total, std::optional<std::uint64_t> free,
                    std::optional<std::uint64_t> available, std::uint64_t inactive_file) {
  std::string text = "MemTotal:       " + std::to_string(total) + " kB\n";
  if (free) text += "MemFree:        " + std::to_string(*free) + " kB\n";
  if (available) text += "MemAvailable:   " + std::to_string(*available) + " kB\n";
  text += "Inactive:       999999 kB\nInactive(anon):     5000 kB\n";
  text += "Inactive(file): " + std::to_string(inactive_file) + " kB\n";
  return text;
}

TEST(VmStatFromMeminfo, PagesAddUpToMemAvailable) {
  struct Case {
    const char* name;
    std::string meminfo;
    std::optional<std::string> vm_stat;
  };
  const Case cases[] = {
      {"page cache within available", meminfo(1048576, 262144, 524288, 65536),
       "Pages free: 65536.\nPages inactive: 16384.\nPages speculative: 49152.\n"},
      {"page cache beyond available", meminfo(1048576, 262144, 270336, 65536),
       "Pages free: 65536.\nPages inactive: 2048.\nPages speculative: 0.\n"},
      {"available below free", meminfo(1048576, 262144, 131072, 65536),
       "Pages free: 65536.\nPages inactive: 0.\nPages speculative: 0.\n"},
      {"no MemAvailable", meminfo(1048576, 262144, std::nullopt, 65536), std::nullopt},
      {"no MemFree", meminfo(1048576, std::nullopt, 524288, 65536), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(vm_stat_from_meminfo(c.meminfo, 4096), c.vm_stat) << c.name;
}

TEST(VmStatFromMeminfo, ReportCountsMemAvailableAsNotUsed) {
  // 4 GiB, of which 3 GiB available: the report shows 1 GiB used.
  FakeMachine machine{linux_outputs()};
  machine.outputs[MEMORY_SIZE] = std::to_string(4194304ull * 1024);
  machine.outputs[VM_STAT] = *vm_stat_from_meminfo(meminfo(4194304, 1048576, 3145728, 524288), 4096);
  const auto report = build_diagnostics_report(fixture_snapshot(), std::nullopt, "", machine.system());
  EXPECT_EQ(row_value(report, "system", "Memory"), "1.00 GB / 4.00 GB (25%)");
}

std::uint64_t mem_total_bytes() {
  std::ifstream in("/proc/meminfo");
  std::string key;
  std::uint64_t kib = 0;
  in >> key >> kib;
  EXPECT_EQ(key, "MemTotal:");
  return kib * 1024;
}

TEST(LinuxAnswers, ReportOfThisMachine) {
  // The shapes are under test here, not the time limit: a loaded machine may take
  // seconds to start a login shell.
  const auto report = build_diagnostics_report(
      fixture_snapshot(), std::nullopt, "",
      live_diagnostics_system([] { return "1920x1080 @ 1x"; }, std::chrono::minutes(2)));
  const std::string size = R"(\d+(\.\d\d)? [MG]B)";
  utsname names{};
  ASSERT_EQ(::uname(&names), 0);
  std::ifstream os_release_file("/etc/os-release");
  std::stringstream os_release;
  os_release << os_release_file.rdbuf();
  const auto os = os_name_and_version(os_release.str());
  ASSERT_TRUE(os) << "this machine's /etc/os-release names no system";
  EXPECT_EQ(row_value(report, "environment", "OS"), *os + " (" + names.release + ")");
  const std::pair<const char*, std::string> environment_shapes[] = {
      {"Chip", R"(\S.*)"},
      {"Display", R"(1920x1080 @ 1x)"},
  };
  const std::pair<const char*, std::string> system_shapes[] = {
      {"CPU", R"(\d+\.\d%)"},
      {"Load avg", R"(\d+\.\d+, \d+\.\d+, \d+\.\d+ \(\d+ cores\))"},
      {"Memory", size + " / " + size + R"( \(\d+%\))"},
      {"Memory pressure", "ok|warn"},
      {"Disk /", size + " / " + size + R"( \(\d+%\))"},
      {"Uptime", R"(\S+( \S+)* up \S.*)"},
      {"Top processes", R"([^\t\n]+\t\d+\.\d%(\n[^\t\n]+\t\d+\.\d%)*)"},
  };
  for (const auto& [key, shape] : environment_shapes) {
    const auto value = row_value(report, "environment", key);
    ASSERT_TRUE(value) << key;
    EXPECT_TRUE(std::regex_match(*value, std::regex(shape))) << key << ": " << *value;
  }
  for (const auto& [key, shape] : system_shapes) {
    const auto value = row_value(report, "system", key);
    ASSERT_TRUE(value) << key;
    EXPECT_TRUE(std::regex_match(*value, std::regex(shape))) << key << ": " << *value;
  }
  // The total is this machine's MemTotal, through the hw.memsize answer.
  const auto memory = *row_value(report, "system", "Memory");
  EXPECT_EQ(memory.substr(memory.find(" / ") + 3, memory.find(" (") - memory.find(" / ") - 3),
            format_size(mem_total_bytes()));
  std::istringstream lines(report.report);
  std::string title, generated;
  std::getline(lines, title);
  std::getline(lines, generated);
  EXPECT_TRUE(std::regex_match(generated, std::regex(R"(Generated: \d{4}-\d\d-\d\d \d\d:\d\d:\d\d \S+)")))
      << generated;
}

TEST(LinuxAnswers, NoDisplayNoRow) {
  const auto run = system_tool_runner({});
  EXPECT_EQ(run("bash", {"-lc", std::string(DISPLAY_PIPELINE)}), std::nullopt);
  EXPECT_EQ(run_command_output(system_tool_runner([] { return std::nullopt; }), "bash",
                               {"-lc", std::string(DISPLAY_PIPELINE)}),
            std::nullopt);
}

// A login profile that hangs must not cost the pipelines their rows (nor be killed
// half-way through by the time limit).
TEST(LinuxAnswers, PipelinesSkipTheLoginProfile) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("harlune-slow-profile-" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::ofstream(home / ".bash_profile") << "sleep 30\n";
  const char* saved_home = std::getenv("HOME");
  const std::string saved = saved_home ? saved_home : "";
  ::setenv("HOME", home.c_str(), 1);

  const auto run = system_tool_runner({}, std::chrono::seconds(5));
  const auto cpu = run_command_output(run, "bash", {"-lc", std::string(CPU_PIPELINE)});
  const auto top = run_command_output(run, "bash", {"-lc", TOP_PROCESSES_PIPELINE});

  if (saved_home) ::setenv("HOME", saved.c_str(), 1); else ::unsetenv("HOME");
  std::filesystem::remove_all(home);
  ASSERT_TRUE(cpu);
  EXPECT_TRUE(std::regex_match(*cpu, std::regex(R"(\d+\.\d%)"))) << *cpu;
  EXPECT_TRUE(top);
}

// The user's locale for this process: LC_ALL, and LOCPATH for a locale built here.
class UserLocale {
 public:
  UserLocale() {
    for (const char* name : {"LC_ALL", "LOCPATH"}) {
      const char* value = std::getenv(name);
      if (value != nullptr) saved_.emplace_back(name, value);
      else saved_.emplace_back(name, std::nullopt);
    }
  }
  ~UserLocale() {
    for (const auto& [name, value] : saved_) {
      if (value) ::setenv(name, value->c_str(), 1); else ::unsetenv(name);
    }
    if (!built_dir_.empty()) std::filesystem::remove_all(built_dir_);
  }
  // A locale whose decimal mark is a comma, built with localedef (none may be
  // installed); false when it cannot be built here.
  bool use_comma_locale() {
    built_dir_ = std::filesystem::temp_directory_path() / ("harlune-locale-" + std::to_string(::getpid()));
    std::filesystem::create_directories(built_dir_);
    const auto built = sys::run({.program = "localedef",
                                 .args = {"-i", "de_DE", "-f", "UTF-8", (built_dir_ / "de_DE.UTF-8").string()},
                                 .stdout_spec = sys::Output::null(),
                                 .stderr_spec = sys::Output::null()});
    if (!built || !built->status.success()) return false;
    ::setenv("LOCPATH", built_dir_.c_str(), 1);
    ::setenv("LC_ALL", "de_DE.UTF-8", 1);
    return true;
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
  std::filesystem::path built_dir_;
};

std::optional<std::string> printed_by(const std::string& program, const std::vector<std::string>& args) {
  auto done = sys::run({.program = program, .args = args, .stdout_spec = sys::Output::capture()});
  if (!done || !done->status.success()) return std::nullopt;
  return done->stdout_text;
}

TEST(ToolLocale, ToolsRunInTheCLocale) {
  UserLocale locale;
  ::setenv("LC_ALL", "tr_TR.UTF-8", 1);
  EXPECT_EQ(run_tool("sh", {"-c", "printf %s \"$LC_ALL\""}), "C");
  EXPECT_EQ(system_tool_runner({})("bash", {"-lc", "printf %s \"$LC_ALL\""}), "C");
}

// Under a locale that writes "618,0", the report's figures still use a point.
TEST(ToolLocale, ReportFiguresUseAPointUnderACommaLocale) {
  UserLocale locale;
  if (!locale.use_comma_locale()) GTEST_SKIP() << "localedef cannot build de_DE.UTF-8 here";
  ASSERT_EQ(printed_by("awk", {"BEGIN { printf \"%.1f\", 1.5 }"}), "1,5") << "the comma locale is not in effect";

  const auto report = build_diagnostics_report(fixture_snapshot(), std::nullopt, "",
                                               live_diagnostics_system({}, std::chrono::minutes(2)));
  EXPECT_EQ(row_value(report, "environment", "Locale"), "de_DE.UTF-8") << "the report names the user's locale";
  const std::pair<const char*, std::string> figures[] = {
      {"CPU", R"(\d+\.\d%)"},
      {"Top processes", R"([^\t\n]+\t\d+\.\d%(\n[^\t\n]+\t\d+\.\d%)*)"},
  };
  for (const auto& [key, shape] : figures) {
    const auto value = row_value(report, "system", key);
    ASSERT_TRUE(value) << key;
    EXPECT_TRUE(std::regex_match(*value, std::regex(shape))) << key << ": " << *value;
  }
}

}  // namespace
}  // namespace harlune::testing
