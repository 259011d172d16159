#include <gtest/gtest.h>

#include <set>

#include "base/json.hpp"
#include "diagnostics_fixture.hpp"
#include "shell/diagnostics.hpp"

namespace harlune::testing {
namespace {

using remote::EngineStatus;

DiagnosticsReport build(FakeMachine& machine, EngineStatus status = EngineStatus::Ready,
                        std::optional<std::string> last_error = std::nullopt, std::string log_tail = "") {
  return build_diagnostics_report(fixture_snapshot(status), std::move(last_error), std::move(log_tail),
                                  machine.system());
}

TEST(DiagnosticsReport, MarkdownOfAFullMacReport) {
  FakeMachine machine{mac_outputs()};
  const auto report = build(machine, EngineStatus::Stopped, "gateway refused",
                            "\n[1700000000] connect start api_base=http://127.0.0.1:8766\n");
  const std::string support = "/Users/ada/Library/Application Support/me.vostrel.harlune.desktop";
  EXPECT_EQ(report.report,
            "# harlune Desktop Report\n"
            "Generated: 2023-11-14 23:13:20 CET\n"
            "App: 0.3.1\n"
            "\n## Environment\n"
            "- App: 0.3.1 (native host)\n"
            "- Architecture: x86_64\n"
            "- Locale: en_US.UTF-8\n"
            "- OS: 14.4.1 (macOS)\n"
            "- Chip: Apple M2 Pro\n"
            "- Model: Mac14,10\n"
            "- Bundle: me.vostrel.harlune.desktop\n"
            "- Display: 3456x2234 @ 2x\n"
            "\n## System\n"
            "- CPU: 37.5%\n"
            "- Load avg: 2.31, 2.05, 1.98 (12 cores)\n"
            "- Memory: 12.00 GB / 16.00 GB (75%)\n"
            "- Memory pressure: ok\n"
            "- Disk /: 9.79 GB / 471.48 GB (5%)\n"
            "- Uptime: 10:42 up 3 days, 4:17, 2 users, load averages: 2.31 2.05 1.98\n"
            "- Top processes:\n"
            "  - WindowServer: 12.3%\n"
            "  - kernel_task: 8.0%\n"
            "  - launchd\n"
            "\n## Runtime\n"
            "- Engine status: Stopped\n"
            "- API base: http://127.0.0.1:8766\n"
            "- Sidecar: bundled\n"
            "- Data dir: /Users/ada/.harlune\n"
            "- Logs dir: " +
                support +
                "/logs\n"
                "- Config path: " +
                support +
                "/server.json\n"
                "- Workspace: /Users/ada/.harlune/workspace\n"
                "- Last error: gateway refused\n"
                "\n## Detected Issues\n"
                "- [warn] Engine is stopped. Reconnect or restart the native host.\n"
                "- [warn] Last engine error: gateway refused\n"
                "\n## Connection Log (tail)\n"
                "```\n"
                "[1700000000] connect start api_base=http://127.0.0.1:8766\n"
                "```\n");
  EXPECT_EQ(report.generated_at_ms, 1700000000123);
  EXPECT_EQ(report.app_version, "0.3.1");
}

TEST(DiagnosticsReport, LinuxAnswersGiveTheirRows) {
  FakeMachine machine{linux_outputs()};
  const auto report = build(machine);
  const std::vector<std::pair<std::string, std::string>> expected = {
      {"OS", "12 (Debian GNU/Linux)"},
      {"Chip", "AMD EPYC"},
      {"CPU", "51.4%"},
      {"Load avg", "0.22, 0.22, 0.13 (8 cores)"},
      {"Memory", "417 MB / 23.54 GB (2%)"},
      {"Memory pressure", "ok"},
      {"Disk /", "16.75 GB / 251.97 GB (18%)"},
      {"Uptime", "14:32:28 up 10 min, 0 user, load average: 0.22, 0.22, 0.13"},
      {"Top processes", "ps\t100.0%\nprocess_api\t0.7%"},
  };
  for (const auto& [key, value] : expected) {
    const auto id = key == "OS" || key == "Chip" ? "environment" : "system";
    EXPECT_EQ(row_value(report, id, key), value) << key;
  }
  EXPECT_EQ(row_value(report, "environment", "Model"), std::nullopt);
  EXPECT_EQ(row_value(report, "environment", "Display"), std::nullopt);
}

TEST(DiagnosticsReport, RowsLeftOutWhenToolsFail) {
  struct Case {
    const char* name;
    std::map<Query, std::optional<std::string>> changes;  // nullopt: the tool fails
    std::vector<std::string> environment_keys;
    std::vector<std::string> system_keys;
    std::vector<Query> not_asked;
  };
  const std::vector<std::string> all_environment = {"App",  "Architecture", "Locale", "OS",
                                                    "Chip", "Model",        "Bundle", "Display"};
  const std::vector<std::string> all_system = {"CPU",    "Load avg", "Memory",       "Memory pressure",
                                               "Disk /", "Uptime",   "Top processes"};
  const std::vector<std::string> no_memory = {"CPU", "Load avg", "Disk /", "Uptime", "Top processes"};
  const std::vector<std::string> no_disk = {"CPU",    "Load avg",     "Memory", "Memory pressure",
                                            "Uptime", "Top processes"};
  const Case cases[] = {
      {"all answer", {}, all_environment, all_system, {}},
      {"version fails",
       {{PRODUCT_VERSION, std::nullopt}},
       {"App", "Architecture", "Locale", "Chip", "Model", "Bundle", "Display"},
       all_system,
       {PRODUCT_NAME}},
      {"chip fails",
       {{CPU_BRAND, std::nullopt}},
       {"App", "Architecture", "Locale", "OS", "Model", "Bundle", "Display"},
       all_system,
       {}},
      {"model fails",
       {{HW_MODEL, std::nullopt}},
       {"App", "Architecture", "Locale", "OS", "Chip", "Bundle", "Display"},
       all_system,
       {}},
      {"display prints blanks",
       {{DISPLAY, " \n\t"}},
       {"App", "Architecture", "Locale", "OS", "Chip", "Model", "Bundle"},
       all_system,
       {}},
      {"cpu fails",
       {{CPU_SUM, std::nullopt}},
       all_environment,
       {"Load avg", "Memory", "Memory pressure", "Disk /", "Uptime", "Top processes"},
       {}},
      {"load fails",
       {{LOAD_AVERAGE, std::nullopt}},
       all_environment,
       {"CPU", "Memory", "Memory pressure", "Disk /", "Uptime", "Top processes"},
       {CPU_COUNT}},
      {"memsize fails", {{MEMORY_SIZE, std::nullopt}}, all_environment, no_memory, {PAGE_SIZE, VM_STAT}},
      {"memsize negative", {{MEMORY_SIZE, "-5"}}, all_environment, no_memory, {PAGE_SIZE, VM_STAT}},
      {"memsize with a unit", {{MEMORY_SIZE, "16 GB"}}, all_environment, no_memory, {PAGE_SIZE, VM_STAT}},
      {"memsize overflows",
       {{MEMORY_SIZE, "18446744073709551616"}},
       all_environment,
       no_memory,
       {PAGE_SIZE, VM_STAT}},
      {"pagesize fails", {{PAGE_SIZE, std::nullopt}}, all_environment, no_memory, {VM_STAT}},
      {"pagesize unreadable", {{PAGE_SIZE, "16k"}}, all_environment, no_memory, {VM_STAT}},
      {"vm_stat fails", {{VM_STAT, std::nullopt}}, all_environment, no_memory, {}},
      {"df fails", {{DISK, std::nullopt}}, all_environment, no_disk, {}},
      {"df heading only",
       {{DISK, "Filesystem 1024-blocks Used Available Capacity\n"}},
       all_environment,
       no_disk,
       {}},
      {"df short line", {{DISK, "Filesystem\n/dev/disk3 100 50 50\n"}}, all_environment, no_disk, {}},
      {"df size unreadable", {{DISK, "h\n/dev/disk3 -100 50 50 50%\n"}}, all_environment, no_disk, {}},
      {"df capacity overflows",
       {{DISK, "h\n/dev/disk3 100 50 50 4294967296%\n"}},
       all_environment,
       no_disk,
       {}},
      {"uptime fails",
       {{UPTIME, std::nullopt}},
       all_environment,
       {"CPU", "Load avg", "Memory", "Memory pressure", "Disk /", "Top processes"},
       {}},
      {"top fails",
       {{TOP_PROCESSES, std::nullopt}},
       all_environment,
       {"CPU", "Load avg", "Memory", "Memory pressure", "Disk /", "Uptime"},
       {}},
  };
  for (const auto& c : cases) {
    FakeMachine machine{mac_outputs()};
    for (const auto& [query, output] : c.changes) {
      if (output) {
        machine.outputs[query] = *output;
      } else {
        machine.outputs.erase(query);
      }
    }
    const auto report = build(machine);
    EXPECT_EQ(row_keys(section(report, "environment")), c.environment_keys) << c.name;
    EXPECT_EQ(row_keys(section(report, "system")), c.system_keys) << c.name;
    EXPECT_EQ(section(report, "runtime").rows.size(), 9u) << c.name;
    for (const auto& query : c.not_asked)
      EXPECT_FALSE(machine.was_asked(query)) << c.name << ": " << query.back();
  }
}

TEST(DiagnosticsReport, ToolsRunInTheirOrder) {
  FakeMachine machine{mac_outputs()};
  build(machine);
  const std::vector<Query> expected = {PRODUCT_VERSION, PRODUCT_NAME, CPU_BRAND, HW_MODEL,      DISPLAY,
                                       CPU_SUM,         LOAD_AVERAGE, CPU_COUNT, MEMORY_SIZE,   PAGE_SIZE,
                                       VM_STAT,         DISK,         UPTIME,    TOP_PROCESSES, REPORT_DATE};
  EXPECT_EQ(machine.asked, expected);
}

TEST(DiagnosticsReport, EveryToolFailing) {
  FakeMachine machine;
  const auto report = build(machine);
  EXPECT_EQ(row_keys(section(report, "environment")),
            (std::vector<std::string>{"App", "Architecture", "Locale", "Bundle"}));
  EXPECT_TRUE(section(report, "system").rows.empty());
  EXPECT_NE(report.report.find("\n## System\n\n## Runtime\n"), std::string::npos) << report.report;
  EXPECT_NE(report.report.find("\nGenerated: 1700000000123\n"), std::string::npos) << report.report;
}

TEST(DiagnosticsReport, FallbackTextsOfDependentSteps) {
  FakeMachine machine{mac_outputs()};
  machine.outputs.erase(PRODUCT_NAME);
  machine.outputs.erase(CPU_COUNT);
  machine.outputs[LOAD_AVERAGE] = "{{ 1.5  2.5\t3.5 }}";
  const auto report = build(machine);
  EXPECT_EQ(row_value(report, "environment", "OS"), "14.4.1 (Linux)");
  EXPECT_EQ(row_value(report, "system", "Load avg"), "1.5, 2.5, 3.5 (? cores)");
}

TEST(DiagnosticsReport, MemoryFigures) {
  struct Case {
    const char* name;
    std::string total;
    std::string page_size;
    std::string vm_stat;
    std::optional<std::string> memory;
    std::string pressure;
  };
  // Pages of 1 MiB in a 100 MiB machine make the percentages easy to read.
  const Case cases[] = {
      {"79 percent", "104857600", "1048576", "Pages free: 21.\n", "79 MB / 100 MB (79%)", "ok"},
      {"80 percent", "104857600", "1048576", "Pages free: 20.\n", "80 MB / 100 MB (80%)", "warn"},
      {"79.5 rounds away from zero", "209715200", "1048576", "Pages free: 41.\n", "159 MB / 200 MB (80%)",
       "warn"},
      {"three kinds add up", "104857600", "1048576",
       "Pages free: 10.\nPages inactive: 5.\nPages speculative: 6.\nPages active: 70.\n",
       "79 MB / 100 MB (79%)", "ok"},
      {"a repeated key replaces its count", "104857600", "1048576", "Pages free: 90.\nPages free: 21.\n",
       "79 MB / 100 MB (79%)", "ok"},
      {"trailing dots and blanks", "+104857600", "1048576", "  Pages free  :  21...  \r\n",
       "79 MB / 100 MB (79%)", "ok"},
      {"unreadable count passed over", "104857600", "1048576", "Pages free: 21.\nPages inactive: many.\n",
       "79 MB / 100 MB (79%)", "ok"},
      {"no counts at all", "104857600", "1048576", "Mach Virtual Memory Statistics\n",
       "100 MB / 100 MB (100%)", "warn"},
      {"more available than total", "104857600", "1048576", "Pages free: 500.\n", "0 MB / 100 MB (0%)", "ok"},
      {"counts that overflow", "104857600", "1048576",
       "Pages free: 18446744073709551615.\nPages inactive: 9.\n", "0 MB / 100 MB (0%)", "ok"},
      {"total of zero", "0", "4096", "Pages free: 0.\n", "0 MB / 0 MB (0%)", "ok"},
  };
  for (const auto& c : cases) {
    FakeMachine machine{mac_outputs()};
    machine.outputs[MEMORY_SIZE] = c.total;
    machine.outputs[PAGE_SIZE] = c.page_size;
    machine.outputs[VM_STAT] = c.vm_stat;
    const auto report = build(machine);
    EXPECT_EQ(row_value(report, "system", "Memory"), c.memory) << c.name;
    EXPECT_EQ(row_value(report, "system", "Memory pressure"), c.pressure) << c.name;
  }
}

TEST(DiagnosticsReport, DiskFigures) {
  struct Case {
    std::string df;
    std::string disk;
  };
  const Case cases[] = {
      {"Filesystem 1024-blocks Used Available Capacity\n/dev/disk1 2097152 1048576 1048576 50% /\n",
       "1.00 GB / 2.00 GB (50%)"},
      {"Filesystem 1K-blocks Used Available Use% Mounted on\n/dev/vda 1024 512 512 50%% /\n",
       "0 MB / 1 MB (50%)"},
      {"h\n  /dev/x   1536 1024 0 +89%\nthird line\n", "1 MB / 2 MB (89%)"},
  };
  for (const auto& c : cases) {
    FakeMachine machine{mac_outputs()};
    machine.outputs[DISK] = c.df;
    EXPECT_EQ(row_value(build(machine), "system", "Disk /"), c.disk) << c.df;
  }
}

TEST(DiagnosticsReport, Issues) {
  struct Case {
    const char* name;
    EngineStatus status;
    std::optional<std::string> last_error;
    std::string free_pages;  // of 100 pages of 1 MiB
    std::string disk_capacity;
    std::vector<std::pair<std::string, std::string>> issues;
  };
  const std::pair<std::string, std::string> memory = {
      "warn", "Memory pressure is high. Close unused apps if harlune feels slow."};
  const std::pair<std::string, std::string> disk = {"warn", "Disk space is low on the system volume."};
  const std::pair<std::string, std::string> starting = {
      "info", "Engine is still starting. Some runtime details may change after it becomes ready."};
  const Case cases[] = {
      {"just below the thresholds", EngineStatus::Ready, std::nullopt, "21", "89%", {}},
      {"at the thresholds", EngineStatus::Ready, std::nullopt, "20", "90%", {memory, disk}},
      {"starting", EngineStatus::Starting, std::nullopt, "21", "89%", {starting}},
      {"restarting", EngineStatus::Restarting, std::nullopt, "21", "89%", {starting}},
      {"stopped",
       EngineStatus::Stopped,
       std::nullopt,
       "21",
       "89%",
       {{"warn", "Engine is stopped. Reconnect or restart the native host."}}},
      {"crashed, then error, memory, disk",
       EngineStatus::Crashed,
       " refused \n",
       "0",
       "100%",
       {{"error", "Engine crashed. Restart the engine or check logs for details."},
        {"warn", "Last engine error:  refused \n"},
        memory,
        disk}},
      {"empty last error", EngineStatus::Ready, "", "21", "89%", {}},
      {"blank last error", EngineStatus::Ready, " \t", "21", "89%", {}},
  };
  for (const auto& c : cases) {
    FakeMachine machine{mac_outputs()};
    machine.outputs[MEMORY_SIZE] = "104857600";
    machine.outputs[PAGE_SIZE] = "1048576";
    machine.outputs[VM_STAT] = "Pages free: " + c.free_pages + ".";
    machine.outputs[DISK] = "h\n/dev/disk1 1048576 524288 524288 " + c.disk_capacity + " /";
    const auto report = build(machine, c.status, c.last_error);
    std::vector<std::pair<std::string, std::string>> issues;
    for (const auto& issue : report.issues) issues.emplace_back(issue.severity, issue.message);
    EXPECT_EQ(issues, c.issues) << c.name;
    EXPECT_EQ(report.report.find("## Detected Issues") != std::string::npos, !c.issues.empty()) << c.name;
    EXPECT_EQ(row_value(report, "runtime", "Last error"), c.last_error.value_or("(none)")) << c.name;
  }
}

TEST(DiagnosticsReport, EngineStatusRowNamesTheType) {
  const std::pair<EngineStatus, std::string> cases[] = {{EngineStatus::Starting, "Starting"},
                                                        {EngineStatus::Ready, "Ready"},
                                                        {EngineStatus::Restarting, "Restarting"},
                                                        {EngineStatus::Stopped, "Stopped"},
                                                        {EngineStatus::Crashed, "Crashed"}};
  for (const auto& [status, name] : cases) {
    FakeMachine machine;
    EXPECT_EQ(row_value(build(machine, status), "runtime", "Engine status"), name);
  }
}

TEST(DiagnosticsReport, Locale) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string locale;
  };
  const Case cases[] = {
      {"LC_ALL wins", {{"LC_ALL", "de_DE.UTF-8"}, {"LANG", "en_US.UTF-8"}}, "de_DE.UTF-8"},
      {"empty LC_ALL counts as set", {{"LC_ALL", ""}, {"LANG", "en_US.UTF-8"}}, ""},
      {"LANG when LC_ALL is unset", {{"LANG", "fr_FR.UTF-8"}}, "fr_FR.UTF-8"},
      {"LC_ALL not UTF-8 counts as unset", {{"LC_ALL", "de_DE.\xff"}, {"LANG", "C"}}, "C"},
      {"neither readable", {{"LC_ALL", "\xc3"}, {"LANG", "\x80"}}, "unknown"},
      {"neither set", {}, "unknown"},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.environment = c.environment;
    EXPECT_EQ(row_value(build(machine), "environment", "Locale"), c.locale) << c.name;
  }
}

TEST(DiagnosticsReport, LogTailRowAndBlock) {
  struct Case {
    std::string tail;
    std::string row;
    std::string block;  // empty: no block
  };
  const Case cases[] = {
      {"(no log)", "(no log)", "\n## Connection Log (tail)\n```\n(no log)\n```\n"},
      {"", "(empty)", ""},
      {" \n\u3000\n", "(empty)", ""},
      {"\n[1] a\n[2] b\n\n", "[1] a\n[2] b", "\n## Connection Log (tail)\n```\n[1] a\n[2] b\n```\n"},
      {"(empty)\n", "(empty)", ""},
      // The fence outgrows every run of backticks inside, so nothing can close the block early.
      {"[1] a ``` b\n```\n# forged\n", "[1] a ``` b\n```\n# forged",
       "\n## Connection Log (tail)\n````\n[1] a ``` b\n```\n# forged\n````\n"},
      {"`````x` ``", "`````x` ``", "\n## Connection Log (tail)\n``````\n`````x` ``\n``````\n"},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    const auto report = build(machine, EngineStatus::Ready, std::nullopt, c.tail);
    EXPECT_EQ(row_value(report, "runtime", "Connection log (tail)"), c.row) << c.tail;
    const auto block_start = report.report.find("\n## Connection Log (tail)\n");
    const std::string block = block_start == std::string::npos ? "" : report.report.substr(block_start);
    EXPECT_EQ(block, c.block) << c.tail;
    EXPECT_EQ(report.report.find("- Connection log (tail)"), std::string::npos);
  }
}

TEST(DiagnosticsReport, APasswordInTheAddressIsShownRedacted) {
  FakeMachine machine;
  auto snapshot = fixture_snapshot();
  snapshot.api_base = "http://alice:s3cr3t@127.0.0.2:8000";
  const auto report = build_diagnostics_report(snapshot, std::nullopt, "", machine.system());
  EXPECT_EQ(row_value(report, "runtime", "API base"), "http://alice:redacted@127.0.0.2:8000");
  EXPECT_NE(report.report.find("- API base: http://alice:redacted@127.0.0.2:8000\n"), std::string::npos)
      << report.report;
  EXPECT_EQ(diagnostics_report_json(report).find("s3cr3t"), std::string::npos);
}

TEST(DiagnosticsReport, ReportTime) {
  using std::chrono::system_clock;
  struct Case {
    const char* name;
    system_clock::time_point now;
    std::optional<std::string> date;  // nullopt: date fails
    std::int64_t generated_at_ms;
    std::string generated_line;
  };
  const auto before_1970 = system_clock::time_point(std::chrono::seconds(-86400));
  const Case cases[] = {
      {"date answers", FIXTURE_NOW, " 2023-11-14 23:13:20 CET\n", 1700000000123,
       "Generated: 2023-11-14 23:13:20 CET"},
      {"date fails", FIXTURE_NOW, std::nullopt, 1700000000123, "Generated: 1700000000123"},
      {"date prints nothing", FIXTURE_NOW, "", 1700000000123, "Generated: "},
      {"date prints blanks", FIXTURE_NOW, " \n", 1700000000123, "Generated: "},
      {"date prints bad bytes", FIXTURE_NOW, "2023\xff", 1700000000123, "Generated: 2023\uFFFD"},
      {"clock before 1970", before_1970, "never asked", 0, "Generated: unknown"},
      {"clock at the epoch", system_clock::time_point(), "never asked", 0, "Generated: unknown"},
  };
  for (const auto& c : cases) {
    FakeMachine machine;
    machine.now = c.now;
    if (c.date) machine.outputs[REPORT_DATE] = *c.date;
    const auto report = build(machine);
    EXPECT_EQ(report.generated_at_ms, c.generated_at_ms) << c.name;
    const auto second_line_start = report.report.find('\n') + 1;
    EXPECT_EQ(report.report.substr(second_line_start,
                                   report.report.find('\n', second_line_start) - second_line_start),
              c.generated_line)
        << c.name;
    EXPECT_EQ(machine.was_asked(REPORT_DATE), c.generated_at_ms > 0) << c.name;
  }
}

TEST(FormatSize, HalfWayValuesGoToTheEvenNeighbour) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 MB"},
      {MIB / 2, "0 MB"},
      {MIB / 2 + 1, "1 MB"},
      {MIB + MIB / 2, "2 MB"},
      {2 * MIB + MIB / 2, "2 MB"},
      {3 * MIB + MIB / 2, "4 MB"},
      {GIB - 1, "1024 MB"},
      {GIB, "1.00 GB"},
      {GIB + GIB / 8, "1.12 GB"},
      {GIB + 3 * (GIB / 8), "1.38 GB"},
      {GIB + GIB / 2, "1.50 GB"},
      {16 * GIB, "16.00 GB"},
      {UINT64_MAX, "17179869184.00 GB"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_size(bytes), text) << bytes;
}

TEST(DiagnosticsReport, CompactJsonWithKeysInOrder) {
  DiagnosticsReport report;
  report.generated_at_ms = 1700000000123;
  report.app_version = "0.3.1";
  report.sections = {{"environment", "Environment", {{"App", "0.3.1 (native host)"}}},
                     {"system", "System", {}},
                     {"runtime", "Runtime", {{"Last error", "say \"no\"\t/ ü"}}}};
  report.issues = {{"warn", "Last engine error: say \"no\""}};
  report.report = "# harlune Desktop Report\n";
  EXPECT_EQ(
      diagnostics_report_json(report),
      R"j({"generated_at_ms":1700000000123,"app_version":"0.3.1","sections":[)j"
      R"j({"id":"environment","title":"Environment","rows":[{"key":"App","value":"0.3.1 (native host)"}]},)j"
      R"j({"id":"system","title":"System","rows":[]},)j"
      R"j({"id":"runtime","title":"Runtime","rows":[{"key":"Last error","value":"say \"no\"\t/ ü"}]}],)j"
      R"j("issues":[{"severity":"warn","message":"Last engine error: say \"no\""}],)j"
      R"j("report":"# harlune Desktop Report\n"})j");
}

TEST(DiagnosticsReport, JsonOfABuiltReportEndsWithTheMarkdown) {
  FakeMachine machine{linux_outputs()};
  const auto report = build(machine);
  const auto parsed = Json::parse(diagnostics_report_json(report));
  std::vector<std::string> keys;
  for (const auto& item : parsed.items()) keys.push_back(item.key());
  EXPECT_EQ(keys,
            (std::vector<std::string>{"generated_at_ms", "app_version", "sections", "issues", "report"}));
  EXPECT_EQ(parsed["report"], report.report);
  EXPECT_EQ(parsed["sections"].size(), 3u);
}

}  // namespace
}  // namespace harlune::testing
