/*
 * Builds a diagnostics report and renders it as Markdown and JSON. build_diagnostics_report
 * gathers three sections of key/value rows: environment facts from the snapshot, the environment
 * and tools; system figures parsed from tool output; and runtime details from the snapshot, last
 * error and log tail. It then derives issues from the engine status, the last error and the system
 * rows, stamps the time and renders Markdown. Issue detection and rendering find rows by their
 * literal keys and the "runtime" section id, so those strings must stay in step with the rows
 * built here.
 */
#include "shell/diagnostics.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "remote/redaction.hpp"
#include "sys/env.hpp"

namespace harlune {

namespace {

constexpr const char* APP_IDENTIFIER = "me.vostrel.harlune.desktop";

#if defined(__linux__)
// The operating-system row says what it reports; on Linux its value is the system's
// name and version with the kernel release in the brackets.
constexpr const char* OS_ROW_KEY = "OS";
constexpr const char* OS_FALLBACK_NAME = "Linux";
#else
constexpr const char* OS_ROW_KEY = "macOS";
constexpr const char* OS_FALLBACK_NAME = "macOS";
#endif

#if defined(__x86_64__)
constexpr const char* ARCHITECTURE = "x86_64";
#elif defined(__aarch64__)
constexpr const char* ARCHITECTURE = "aarch64";
#else
#error "name this processor architecture for the diagnostics report"
#endif

// A used-memory percentage at or above this marks the "Memory pressure" row "warn": 79 reads "ok",
// 80 reads "warn".
constexpr std::uint64_t MEMORY_PRESSURE_PERCENT = 80;
// A disk capacity at or above this percentage adds the low-disk issue.
constexpr std::uint32_t LOW_DISK_PERCENT = 90;

// A non-empty run of ASCII digits, after at most one "+", that fits T.
template <class T>
std::optional<T> read_unsigned(std::string_view text) {
  // from_chars does not accept a leading "+", so it is dropped here: "+12" reads 12, while "+"
  // alone becomes empty and is rejected.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  T value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // A value too large for T, or trailing text such as "12 " or "12%", gives nothing instead of a
  // partial number.
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Clamps at the maximum when b exceeds the room left above a: max-1 plus 2 gives max.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}

// A zero a skips the division and yields 0; otherwise b is compared against max / a before
// multiplying.
std::uint64_t saturating_multiply(std::uint64_t a, std::uint64_t b) {
  return a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a
             ? std::numeric_limits<std::uint64_t>::max()
             : a * b;
}

// "a\nb\n" gives {"a","b"} with no empty last piece, "a\n\nb" keeps the empty middle line, and
// empty text gives no lines; a '\r' stays on its line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    lines.push_back(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

// Bytes below 0xC0, which covers ASCII and stray continuation bytes, count as one-byte characters.
std::size_t utf8_sequence_length(unsigned char lead) {
  return lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
}

// Pieces of the (valid UTF-8) text between runs of Unicode white space.
std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t piece_start = 0;
  std::size_t pos = 0;
  while (pos < text.size()) {
    // The min keeps a sequence cut short at the end of the text inside the text.
    const std::size_t length =
        std::min(utf8_sequence_length(static_cast<unsigned char>(text[pos])), text.size() - pos);
    // A character is white space exactly when trimming it leaves nothing.
    if (trim_unicode_white_space(text.substr(pos, length)).empty()) {
      // A run of white space adds no empty pieces, so "  1.2  3.4 " gives {"1.2","3.4"}.
      if (pos > piece_start) pieces.push_back(text.substr(piece_start, pos - piece_start));
      piece_start = pos + length;
    }
    pos += length;
  }
  // The last piece has no white space after it to close it.
  if (pos > piece_start) pieces.push_back(text.substr(piece_start));
  return pieces;
}

std::string join(const std::vector<std::string_view>& pieces, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < pieces.size(); ++i) {
    if (i > 0) joined += separator;
    joined += pieces[i];
  }
  return joined;
}

// Removes every repeat of c, not just one.
std::string_view strip_from_both_ends(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string_view strip_from_end(std::string_view text, char c) {
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return text;
}

std::string fixed_decimals(double value, int decimals) {
  // to_chars is exact and locale-independent: a value exactly half-way is rounded to
  // the even neighbour, and the decimal point stays a point under any LC_NUMERIC.
  char buffer[64];
  const auto result =
      std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  return std::string(buffer, result.ptr);
}

// Tool steps of the report, each through run_command_output.
class Tools {
 public:
  // Keeps a reference, so the runner must outlive this object; build_diagnostics_report passes
  // system.run_tool, which does.
  explicit Tools(const ToolRunner& runner) : runner_(runner) {}
  std::optional<std::string> operator()(const std::string& program,
                                        const std::vector<std::string>& args = {}) const {
    return run_command_output(runner_, program, args);
  }

 private:
  const ToolRunner& runner_;
};

// A tool that gave nothing leaves the row out rather than adding an empty value.
void add_row_if(std::vector<DiagnosticsRow>& rows, const char* key, std::optional<std::string> value) {
  if (value) rows.push_back({key, std::move(*value)});
}

// LC_ALL is tried before LANG. A value counts only if lossy decoding leaves it unchanged, that is
// when it is already valid UTF-8; unset or invalid values fall through to "unknown".
std::string locale_text(const DiagnosticsSystem& system) {
  for (const char* name : {"LC_ALL", "LANG"}) {
    const auto value = system.environment(name);
    if (value && lossy_utf8(*value) == *value) return *value;
  }
  return "unknown";
}

// The rows come in a fixed order: App, Architecture, Locale, the OS row, Chip, Model, Bundle,
// Display. Rows backed by a tool are left out when that tool gives nothing.
std::vector<DiagnosticsRow> environment_rows(const remote::ServerInfo& snapshot,
                                             const DiagnosticsSystem& system, const Tools& tools) {
  std::vector<DiagnosticsRow> rows;
  rows.push_back({"App", snapshot.app_version + " (native host)"});
  rows.push_back({"Architecture", ARCHITECTURE});
  rows.push_back({"Locale", locale_text(system)});
  // The OS row needs a version. A missing product name falls back to OS_FALLBACK_NAME, so version
  // "14.5" with no name reads "14.5 (" + that name + ")".
  if (const auto version = tools("sw_vers", {"-productVersion"})) {
    const auto name = tools("sw_vers", {"-productName"});
    rows.push_back({OS_ROW_KEY, *version + " (" + name.value_or(OS_FALLBACK_NAME) + ")"});
  }
  add_row_if(rows, "Chip", tools("sysctl", {"-n", "machdep.cpu.brand_string"}));
  add_row_if(rows, "Model", tools("sysctl", {"-n", "hw.model"}));
  rows.push_back({"Bundle", APP_IDENTIFIER});
  add_row_if(rows, "Display", tools("bash", {"-lc", std::string(DISPLAY_PIPELINE)}));
  return rows;
}

// Braces are removed only at the very ends and the figures are re-joined, so "{ 1.20 1.05 0.98 }"
// becomes "1.20, 1.05, 0.98".
std::string load_figures(std::string_view sysctl_text) {
  return join(split_white_space(strip_from_both_ends(strip_from_both_ends(sysctl_text, '{'), '}')), ", ");
}

struct PageCounts {
  std::uint64_t free = 0;
  std::uint64_t inactive = 0;
  std::uint64_t speculative = 0;
};

// A line whose count does not read is passed over, like a line without ":".
PageCounts read_page_counts(std::string_view vm_stat_text) {
  PageCounts counts;
  for (const auto line : split_lines(vm_stat_text)) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    const auto key = trim_unicode_white_space(line.substr(0, colon));
    const auto count =
        read_unsigned<std::uint64_t>(strip_from_end(trim_unicode_white_space(line.substr(colon + 1)), '.'));
    if (!count) continue;
    if (key == "Pages free") counts.free = *count;
    if (key == "Pages inactive") counts.inactive = *count;
    if (key == "Pages speculative") counts.speculative = *count;
  }
  return counts;
}

struct MemoryFigures {
  std::uint64_t used = 0;
  std::uint64_t total = 0;
  std::uint64_t percent = 0;
};

// Tool steps 9 to 11; each runs only when the one before gave a usable figure.
std::optional<MemoryFigures> memory_figures(const Tools& tools) {
  const auto total_text = tools("sysctl", {"-n", "hw.memsize"});
  const auto total = total_text ? read_unsigned<std::uint64_t>(*total_text) : std::nullopt;
  if (!total) return std::nullopt;
  const auto page_size_text = tools("sysctl", {"-n", "hw.pagesize"});
  const auto page_size = page_size_text ? read_unsigned<std::uint64_t>(*page_size_text) : std::nullopt;
  if (!page_size) return std::nullopt;
  const auto vm_stat_text = tools("vm_stat");
  if (!vm_stat_text) return std::nullopt;

  const PageCounts pages = read_page_counts(*vm_stat_text);
  // Saturating, so absurd counts read as "all available" rather than wrapping around.
  const std::uint64_t available_pages =
      saturating_add(saturating_add(pages.free, pages.inactive), pages.speculative);
  // Capping at total keeps used from underflowing. With total 17179869184, page size 16384 and
  // 300000 available pages, available is 4915200000, used is 12264669184 and the percent rounds
  // 71.39 to 71.
  const std::uint64_t available = std::min(saturating_multiply(available_pages, *page_size), *total);
  MemoryFigures figures;
  figures.total = *total;
  figures.used = *total - available;
  // A total of 0 also caps available at 0, so the guard only prevents dividing by zero.
  figures.percent = *total == 0 ? 0
                                : static_cast<std::uint64_t>(std::round(static_cast<double>(figures.used) /
                                                                        static_cast<double>(*total) * 100.0));
  return figures;
}

// The example above gives "11.42 GB / 16.00 GB (71%)".
std::string size_usage(std::uint64_t used, std::uint64_t total, std::uint64_t percent) {
  return format_size(used) + " / " + format_size(total) + " (" + std::to_string(percent) + "%)";
}

// Reads the second line of `df -k /`, where columns 1, 2 and 4 are size and used in KiB and the
// capacity. The capacity is taken from df, not recomputed: size 1000000, used 250000 and "25%"
// give "244 MB / 977 MB (25%)".
std::optional<std::string> disk_value(const std::optional<std::string>& df_text) {
  if (!df_text) return std::nullopt;
  const auto lines = split_lines(*df_text);
  if (lines.size() < 2) return std::nullopt;
  const auto pieces = split_white_space(lines[1]);
  if (pieces.size() < 5) return std::nullopt;
  const auto size_kib = read_unsigned<std::uint64_t>(pieces[1]);
  const auto used_kib = read_unsigned<std::uint64_t>(pieces[2]);
  const auto capacity = read_unsigned<std::uint32_t>(strip_from_end(pieces[4], '%'));
  if (!size_kib || !used_kib || !capacity) return std::nullopt;
  return size_usage(saturating_multiply(*used_kib, 1024), saturating_multiply(*size_kib, 1024), *capacity);
}

// Row order: CPU, Load avg, Memory, Memory pressure, Disk /, Uptime, Top processes. detect_issues
// looks two of these keys up.
std::vector<DiagnosticsRow> system_rows(const Tools& tools) {
  std::vector<DiagnosticsRow> rows;
  add_row_if(rows, "CPU", tools("bash", {"-lc", std::string(CPU_PIPELINE)}));
  // The load row needs only the load average; a missing core count shows as "?".
  if (const auto load = tools("sysctl", {"-n", "vm.loadavg"})) {
    const auto cores = tools("sysctl", {"-n", "hw.ncpu"});
    rows.push_back({"Load avg", load_figures(*load) + " (" + cores.value_or("?") + " cores)"});
  }
  if (const auto memory = memory_figures(tools)) {
    rows.push_back({"Memory", size_usage(memory->used, memory->total, memory->percent)});
    rows.push_back({"Memory pressure", memory->percent >= MEMORY_PRESSURE_PERCENT ? "warn" : "ok"});
  }
  add_row_if(rows, "Disk /", disk_value(tools("df", {"-k", "/"})));
  // Runs of white space collapse to single spaces, so the uptime fits on one Markdown line.
  if (const auto uptime = tools("uptime")) rows.push_back({"Uptime", join(split_white_space(*uptime), " ")});
  add_row_if(rows, "Top processes", tools("bash", {"-lc", TOP_PROCESSES_PIPELINE}));
  return rows;
}

// "Unknown" covers values outside the listed enumerators.
const char* engine_status_type_name(remote::EngineStatus status) {
  switch (status) {
    case remote::EngineStatus::Starting:
      return "Starting";
    case remote::EngineStatus::Ready:
      return "Ready";
    case remote::EngineStatus::Restarting:
      return "Restarting";
    case remote::EngineStatus::Stopped:
      return "Stopped";
    case remote::EngineStatus::Crashed:
      return "Crashed";
  }
  return "Unknown";
}

// The address is passed through redact_address before it is shown. A log tail that trims to
// nothing becomes "(empty)", which render_markdown treats as no log; "(no log)" from the reader
// passes through unchanged.
std::vector<DiagnosticsRow> runtime_rows(const remote::ServerInfo& snapshot,
                                         const std::optional<std::string>& last_error,
                                         std::string_view log_tail) {
  const auto tail = trim_unicode_white_space(log_tail);
  return {
      {"Engine status", engine_status_type_name(snapshot.engine_status)},
      {"API base", remote::redact_address(snapshot.api_base)},
      {"Sidecar", snapshot.python},
      {"Data dir", snapshot.data_dir},
      {"Logs dir", snapshot.logs_dir},
      {"Config path", snapshot.config_path},
      {"Workspace", snapshot.workspace_path},
      {"Last error", last_error.value_or("(none)")},
      {"Connection log (tail)", tail.empty() ? "(empty)" : std::string(tail)},
  };
}

// The capacity written in a "Disk /" value: after its last "(", before the first "%)".
std::optional<std::uint32_t> percent_in_row(std::string_view value) {
  if (const auto open = value.rfind('('); open != std::string_view::npos) value.remove_prefix(open + 1);
  value = value.substr(0, value.find("%)"));
  return read_unsigned<std::uint32_t>(trim_unicode_white_space(value));
}

// Issues come in a fixed order: engine status, then the last error, then system-row issues in row
// order. A Ready engine adds none, and a last error of only white space is ignored. System rows
// are matched by key, so renaming "Memory pressure" or "Disk /" in system_rows silences these
// checks.
std::vector<DiagnosticsIssue> detect_issues(remote::EngineStatus status,
                                            const std::optional<std::string>& last_error,
                                            const std::vector<DiagnosticsRow>& system_rows) {
  std::vector<DiagnosticsIssue> issues;
  switch (status) {
    case remote::EngineStatus::Starting:
    case remote::EngineStatus::Restarting:
      issues.push_back(
          {"info", "Engine is still starting. Some runtime details may change after it becomes ready."});
      break;
    case remote::EngineStatus::Stopped:
      issues.push_back({"warn", "Engine is stopped. Reconnect or restart the native host."});
      break;
    case remote::EngineStatus::Crashed:
      issues.push_back({"error", "Engine crashed. Restart the engine or check logs for details."});
      break;
    case remote::EngineStatus::Ready:
      break;
  }
  if (last_error && !trim_unicode_white_space(*last_error).empty()) {
    issues.push_back({"warn", "Last engine error: " + *last_error});
  }
  for (const auto& row : system_rows) {
    if (row.key == "Memory pressure" && row.value == "warn") {
      issues.push_back({"warn", "Memory pressure is high. Close unused apps if harlune feels slow."});
    }
    if (row.key == "Disk /") {
      const auto percent = percent_in_row(row.value);
      if (percent && *percent >= LOW_DISK_PERCENT)
        issues.push_back({"warn", "Disk space is low on the system volume."});
    }
  }
  return issues;
}

// A time before the epoch becomes 0, which report_time_text shows as "unknown".
std::int64_t milliseconds_since_epoch(std::chrono::system_clock::time_point now) {
  const auto since_epoch = now.time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(since_epoch).count();
}

// `date` runs outside run_command_output: a failure shows as the millisecond count,
// while a `date` that prints nothing leaves the time empty.
std::string report_time_text(std::int64_t generated_at_ms, const ToolRunner& runner) {
  // Milliseconds are truncated to whole seconds for `date -r`.
  if (generated_at_ms <= 0) return "unknown";
  const auto output =
      runner("date", {"-r", std::to_string(generated_at_ms / 1000), std::string(REPORT_TIME_FORMAT)});
  if (!output) return std::to_string(generated_at_ms);
  // Trimming removes the newline that ends the tool's output.
  return std::string(trim_unicode_white_space(lossy_utf8(*output)));
}

// The log row is skipped here because render_markdown gives it its own fenced block. "Top
// processes" expands into sub-items, split at the first tab only: "proc\t12.3" becomes "  - proc:
// 12.3".
void append_row_markdown(std::string& text, const DiagnosticsRow& row) {
  if (row.key == "Connection log (tail)") return;
  if (row.key != "Top processes") {
    text += "- " + row.key + ": " + row.value + "\n";
    return;
  }
  text += "- Top processes:\n";
  for (const auto raw_line : split_lines(row.value)) {
    const auto line = trim_unicode_white_space(raw_line);
    if (line.empty()) continue;
    const auto tab = line.find('\t');
    if (tab == std::string_view::npos) {
      text += "  - " + std::string(line) + "\n";
    } else {
      text += "  - " + std::string(line.substr(0, tab)) + ": " + std::string(line.substr(tab + 1)) + "\n";
    }
  }
}

// Takes the first section with id "runtime" and the first row in it with the log key; null when
// either is absent.
const DiagnosticsRow* find_log_row(const DiagnosticsReport& report) {
  const auto& sections = report.sections;
  const auto runtime =
      std::find_if(sections.begin(), sections.end(), [](const auto& s) { return s.id == "runtime"; });
  if (runtime == sections.end()) return nullptr;
  const auto& rows = runtime->rows;
  const auto row =
      std::find_if(rows.begin(), rows.end(), [](const auto& r) { return r.key == "Connection log (tail)"; });
  return row == rows.end() ? nullptr : &*row;
}

// A backtick fence longer than any run of backticks in the content (three at
// least), so no line of the content can close the block early.
std::string code_fence_for(std::string_view content) {
  std::size_t longest = 0;
  std::size_t run = 0;
  for (const char c : content) {
    run = c == '`' ? run + 1 : 0;
    longest = std::max(longest, run);
  }
  return std::string(std::max<std::size_t>(3, longest + 1), '`');
}

// Order: title, generation time and app version, each section, issues only when there are any,
// then the log block.
std::string render_markdown(const DiagnosticsReport& report, std::string_view report_time) {
  std::string text = "# harlune Desktop Report\nGenerated: " + std::string(report_time) +
                     "\nApp: " + report.app_version + "\n";
  for (const auto& section : report.sections) {
    text += "\n## " + section.title + "\n";
    for (const auto& row : section.rows) append_row_markdown(text, row);
  }
  if (!report.issues.empty()) {
    text += "\n## Detected Issues\n";
    for (const auto& issue : report.issues) text += "- [" + issue.severity + "] " + issue.message + "\n";
  }
  // A log that cannot be read shows "(no log)" in a block; an empty one shows no block.
  if (const auto* log = find_log_row(report)) {
    // The value is known to be non-empty here, so back() below is safe to call.
    if (!trim_unicode_white_space(log->value).empty() && log->value != "(empty)") {
      const std::string fence = code_fence_for(log->value);
      text += "\n## Connection Log (tail)\n" + fence + "\n" + log->value;
      // Makes the closing fence start on its own line.
      if (log->value.back() != '\n') text += "\n";
      text += fence + "\n";
    }
  }
  return text;
}

}  // namespace

// 1073741823 bytes, one byte under a GiB, is 1023.999 MiB and prints "1024 MB"; 1610612736 prints
// "1.50 GB" and 0 prints "0 MB".
std::string format_size(std::uint64_t bytes) {
  constexpr std::uint64_t MIB = std::uint64_t{1} << 20;
  constexpr std::uint64_t GIB = std::uint64_t{1} << 30;
  const auto value = static_cast<double>(bytes);
  if (bytes < GIB) return fixed_decimals(value / MIB, 0) + " MB";
  return fixed_decimals(value / GIB, 2) + " GB";
}

// Wires system_tool_runner, sys::env_raw and the system clock into the DiagnosticsSystem that
// build_diagnostics_report reads.
DiagnosticsSystem live_diagnostics_system(DisplayQuery display, std::chrono::milliseconds tool_limit) {
  return DiagnosticsSystem{system_tool_runner(std::move(display), tool_limit), sys::env_raw,
                           [] { return std::chrono::system_clock::now(); }};
}

// The steps must run in this order. Issues read the system rows, the timestamp feeds the report
// time, and rendering reads the sections, issues and app version already stored.
DiagnosticsReport build_diagnostics_report(remote::ServerInfo snapshot, std::optional<std::string> last_error,
                                           std::string log_tail, const DiagnosticsSystem& system) {
  const Tools tools(system.run_tool);
  DiagnosticsReport report;
  report.app_version = snapshot.app_version;
  report.sections.push_back({"environment", "Environment", environment_rows(snapshot, system, tools)});
  report.sections.push_back({"system", "System", system_rows(tools)});
  report.sections.push_back({"runtime", "Runtime", runtime_rows(snapshot, last_error, log_tail)});
  // Index 1 is the system section only because of the order of the pushes above.
  report.issues = detect_issues(snapshot.engine_status, last_error, report.sections[1].rows);
  report.generated_at_ms = milliseconds_since_epoch(system.now());
  report.report = render_markdown(report, report_time_text(report.generated_at_ms, system.run_tool));
  return report;
}

// Sections, rows and issues keep their report order in the JSON arrays.
std::string diagnostics_report_json(const DiagnosticsReport& report) {
  Json sections = Json::array();
  for (const auto& section : report.sections) {
    Json rows = Json::array();
    for (const auto& row : section.rows) rows.push_back(Json{{"key", row.key}, {"value", row.value}});
    sections.push_back(Json{{"id", section.id}, {"title", section.title}, {"rows", std::move(rows)}});
  }
  Json issues = Json::array();
  for (const auto& issue : report.issues) {
    issues.push_back(Json{{"severity", issue.severity}, {"message", issue.message}});
  }
  Json object = Json::object();
  object["generated_at_ms"] = report.generated_at_ms;
  object["app_version"] = report.app_version;
  object["sections"] = std::move(sections);
  object["issues"] = std::move(issues);
  object["report"] = report.report;
  return to_json_text(object);
}

}  // namespace harlune
