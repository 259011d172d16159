#pragma once
// Fixture tool outputs for the diagnostics report: what the tools print on a Mac and
// what the Linux answers print, keyed by the query (program, then arguments).

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "shell/diagnostics.hpp"

namespace harlune::testing {

using Query = std::vector<std::string>;

inline const Query PRODUCT_VERSION{"sw_vers", "-productVersion"};
inline const Query PRODUCT_NAME{"sw_vers", "-productName"};
inline const Query CPU_BRAND{"sysctl", "-n", "machdep.cpu.brand_string"};
inline const Query HW_MODEL{"sysctl", "-n", "hw.model"};
inline const Query DISPLAY{"bash", "-lc", std::string(DISPLAY_PIPELINE)};
inline const Query CPU_SUM{"bash", "-lc", std::string(CPU_PIPELINE)};
inline const Query LOAD_AVERAGE{"sysctl", "-n", "vm.loadavg"};
inline const Query CPU_COUNT{"sysctl", "-n", "hw.ncpu"};
inline const Query MEMORY_SIZE{"sysctl", "-n", "hw.memsize"};
inline const Query PAGE_SIZE{"sysctl", "-n", "hw.pagesize"};
inline const Query VM_STAT{"vm_stat"};
inline const Query DISK{"df", "-k", "/"};
inline const Query UPTIME{"uptime"};
inline const Query TOP_PROCESSES{"bash", "-lc", TOP_PROCESSES_PIPELINE};

// 2023-11-14 22:13:20.123 UTC, with nanoseconds that must be cut, not rounded.
inline const std::chrono::system_clock::time_point FIXTURE_NOW{
    std::chrono::duration_cast<std::chrono::system_clock::duration>(
        std::chrono::nanoseconds(1700000000123999999))};
inline const Query REPORT_DATE{"date", "-r", "1700000000", std::string(REPORT_TIME_FORMAT)};

inline std::map<Query, std::string> mac_outputs() {
  return {
      {PRODUCT_VERSION, "14.4.1\n"},
      {PRODUCT_NAME, "macOS\n"},
      {CPU_BRAND, "Apple M2 Pro\n"},
      {HW_MODEL, "Mac14,10\n"},
      {DISPLAY, "3456x2234 @ 2x"},
      {CPU_SUM, "37.5%"},
      {LOAD_AVERAGE, "{ 2.31 2.05 1.98 }\n"},
      {CPU_COUNT, "12\n"},
      // 16 GiB in pages of 16 KiB: 1048576 pages, a quarter of them available.
      {MEMORY_SIZE, "17179869184\n"},
      {PAGE_SIZE, "16384\n"},
      {VM_STAT,
       "Mach Virtual Memory Statistics: (page size of 16384 bytes)\n"
       "Pages free:                              100000.\n"
       "Pages active:                            500000.\n"
       "Pages inactive:                          150000.\n"
       "Pages speculative:                        12144.\n"
       "Pages throttled:                              0.\n"},
      {DISK,
       "Filesystem     1024-blocks      Used Available Capacity iused      ifree %iused  Mounted on\n"
       "/dev/disk3s1s1   494384795  10260480 205123456     5%  404167 2051234560    0%   /\n"},
      {UPTIME, "10:42  up 3 days,  4:17, 2 users, load averages: 2.31 2.05 1.98\n"},
      {TOP_PROCESSES, "WindowServer\t12.3%\n\nkernel_task\t8.0%\nlaunchd\n"},
      {REPORT_DATE, "2023-11-14 23:13:20 CET\n"},
  };
}

inline std::map<Query, std::string> linux_outputs() {
  return {
      {PRODUCT_VERSION, "12\n"},
      {PRODUCT_NAME, "Debian GNU/Linux\n"},
      {CPU_BRAND, "AMD EPYC\n"},
      {CPU_SUM, "51.4%"},
      {LOAD_AVERAGE, "{ 0.22 0.22 0.13 }\n"},
      {CPU_COUNT, "8\n"},
      {MEMORY_SIZE, "25274527744\n"},
      {PAGE_SIZE, "4096\n"},
      {VM_STAT, "Pages free: 6010417.\nPages inactive: 16818.\nPages speculative: 36476.\n"},
      {DISK,
       "Filesystem     1K-blocks     Used Available Use% Mounted on\n"
       "/dev/vda       264212084 17564244  82772944  18% /\n"},
      {UPTIME, " 14:32:28 up 10 min,  0 user,  load average: 0.22, 0.22, 0.13\n"},
      {TOP_PROCESSES, "ps\t100.0%\nprocess_api\t0.7%\n"},
      {REPORT_DATE, "2023-11-14 22:13:20 UTC\n"},
  };
}

// Answers from a table; every query not in it fails. Records the queries asked.
struct FakeMachine {
  explicit FakeMachine(std::map<Query, std::string> fixture_outputs = {})
      : outputs(std::move(fixture_outputs)) {}

  std::map<Query, std::string> outputs;
  std::map<std::string, std::string> environment{{"LANG", "en_US.UTF-8"}};
  std::chrono::system_clock::time_point now = FIXTURE_NOW;
  std::vector<Query> asked;

  DiagnosticsSystem system() {
    return DiagnosticsSystem{[this](const std::string& program,
                                    const std::vector<std::string>& args) -> std::optional<std::string> {
                               Query query{program};
                               query.insert(query.end(), args.begin(), args.end());
                               asked.push_back(query);
                               const auto found = outputs.find(query);
                               if (found == outputs.end()) return std::nullopt;
                               return found->second;
                             },
                             [this](const char* name) -> std::optional<std::string> {
                               const auto found = environment.find(name);
                               if (found == environment.end()) return std::nullopt;
                               return found->second;
                             },
                             [this] { return now; }};
  }

  bool was_asked(const Query& query) const {
    for (const auto& q : asked) {
      if (q == query) return true;
    }
    return false;
  }
};

inline remote::ServerInfo fixture_snapshot(remote::EngineStatus status = remote::EngineStatus::Ready) {
  remote::ServerInfo info;
  info.app_version = "0.3.1";
  info.engine_status = status;
  info.data_dir = "/Users/ada/.harlune";
  info.logs_dir = "/Users/ada/Library/Application Support/me.vostrel.harlune.desktop/logs";
  info.config_path = "/Users/ada/Library/Application Support/me.vostrel.harlune.desktop/server.json";
  info.workspace_path = "/Users/ada/.harlune/workspace";
  info.python = "bundled";
  info.api_base = "http://127.0.0.1:8766";
  return info;
}

inline const DiagnosticsSection& section(const DiagnosticsReport& report, const std::string& id) {
  for (const auto& s : report.sections) {
    if (s.id == id) return s;
  }
  throw std::runtime_error("no section " + id);
}

inline std::optional<std::string> row_value(const DiagnosticsReport& report, const std::string& id,
                                            const std::string& key) {
  for (const auto& row : section(report, id).rows) {
    if (row.key == key) return row.value;
  }
  return std::nullopt;
}

inline std::vector<std::string> row_keys(const DiagnosticsSection& s) {
  std::vector<std::string> keys;
  for (const auto& row : s.rows) keys.push_back(row.key);
  return keys;
}

}  // namespace harlune::testing
