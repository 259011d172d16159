#pragma once
// The diagnostics report: facts about the machine, the shell and its engine
// connection, a short list of issues, and all of it as one Markdown text.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "remote/remote_state.hpp"
#include "shell/diagnostic_tools.hpp"

namespace harlune {

struct DiagnosticsRow {
  std::string key;
  std::string value;
};

struct DiagnosticsSection {
  std::string id;
  std::string title;
  std::vector<DiagnosticsRow> rows;
};

struct DiagnosticsIssue {
  std::string severity;  // "info", "warn" or "error"
  std::string message;
};

struct DiagnosticsReport {
  std::int64_t generated_at_ms = 0;
  std::string app_version;
  std::vector<DiagnosticsSection> sections;  // environment, system, runtime
  std::vector<DiagnosticsIssue> issues;
  std::string report;  // Markdown
};

// What the report reads from the machine besides the connection state.
struct DiagnosticsSystem {
  ToolRunner run_tool;
  // An environment variable's raw value; nothing when unset.
  std::function<std::optional<std::string>(const char* name)> environment;
  std::function<std::chrono::system_clock::time_point()> now;
};

// The real tools, environment and clock. `display` answers the screen query (on
// Linux; macOS asks system_profiler).
DiagnosticsSystem live_diagnostics_system(DisplayQuery display = {},
                                          std::chrono::milliseconds tool_limit = TOOL_TIME_LIMIT);

// Runs the tools through `system` and builds the whole record; cannot fail.
DiagnosticsReport build_diagnostics_report(remote::ServerInfo snapshot, std::optional<std::string> last_error,
                                           std::string log_tail, const DiagnosticsSystem& system);

// The compact JSON object: generated_at_ms, app_version, sections, issues, report.
std::string diagnostics_report_json(const DiagnosticsReport& report);

// "512 MB" below 1 GiB, "1.50 GB" from there on; exact halves go to the even neighbour.
std::string format_size(std::uint64_t bytes);

// The last 8000 bytes of connection.log in `logs_dir`, decoded as UTF-8 with U+FFFD
// for invalid bytes; "(no log)" when the file cannot be read.
std::string read_connection_log_tail(const std::filesystem::path& logs_dir);

// Takes the snapshot, last_error and the log tail under the state's lock, releases
// it, and only then runs the tools (each with its own time limit), so a slow tool
// never holds up the other users of the state.
Result<DiagnosticsReport> collect_diagnostics(remote::RemoteState& state, const DiagnosticsSystem& system);

}  // namespace harlune
