#pragma once
// The system tools the diagnostics report asks, and how one tool is run.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace harlune {

// Shell pipelines of the report, each passed to `bash -lc` as one argument. The "\t"
// and "\n" inside are two characters each, for awk to read.
inline constexpr std::string_view DISPLAY_PIPELINE =
    R"(system_profiler SPDisplaysDataType 2>/dev/null | awk '/Resolution:/ {res=$2"x"$4; scale=$6; gsub(/[^0-9]/, "", scale); printf "%s @ %sx", res, (scale==""?"1":scale); found=1; exit} END { if (!found) exit 1 }')";
inline constexpr std::string_view CPU_PIPELINE =
    R"(ps -A -o %cpu= | awk '{s+=$1} END { if (NR==0) exit 1; printf "%.1f%%", s }')";
// Shared by the macOS pipeline and its Linux counterpart, so both print the same shape.
inline constexpr std::string_view TOP_PROCESSES_AWK =
    R"(awk 'NF>=2 {cpu=$1; $1=""; sub(/^ +/, ""); printf "%s\t%.1f%%\n", $0, cpu}')";
inline const std::string TOP_PROCESSES_PIPELINE =
    "ps -Arco %cpu=,comm= | head -n 10 | " + std::string(TOP_PROCESSES_AWK);

inline constexpr std::string_view REPORT_TIME_FORMAT = "+%Y-%m-%d %H:%M:%S %Z";

// A report must never hang on one tool, nor grow without bound with its output.
inline constexpr std::chrono::milliseconds TOOL_TIME_LIMIT{5000};
inline constexpr std::size_t TOOL_OUTPUT_LIMIT = 1024 * 1024;

// One tool call: the tool's raw standard output when it ended with status 0, else
// nothing (it could not start, failed, was ended by a signal or overran a limit).
using ToolRunner = std::function<std::optional<std::string>(const std::string& program,
                                                            const std::vector<std::string>& args)>;

// The screen as "WIDTHxHEIGHT @ SCALEx", or nothing when there is none to report.
using DisplayQuery = std::function<std::optional<std::string>()>;

// Runs `program` (looked up on PATH) in the C locale (LC_ALL=C), with an empty standard
// input and standard error discarded. A tool that overruns `limit`, or prints more than TOOL_OUTPUT_LIMIT, is
// killed with its process group.
std::optional<std::string> run_tool(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit = TOOL_TIME_LIMIT);

// One tool's output as the report uses it: decoded as UTF-8 (invalid bytes become
// U+FFFD) and trimmed; nothing when the tool failed or printed only white space.
std::optional<std::string> run_command_output(const ToolRunner& runner, const std::string& program,
                                              const std::vector<std::string>& args);

// The runner for this machine. On Linux the report's macOS queries are answered from
// Linux sources in the tools' own output format; every other call runs as it is,
// within `limit`.
ToolRunner system_tool_runner(DisplayQuery display, std::chrono::milliseconds limit = TOOL_TIME_LIMIT);

#if defined(__linux__)
// The Linux sources behind the answers, as pure functions of the files' text.

// A value of os-release(5), quotes and escapes removed; nothing when absent or empty.
std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key);

// The system's name and version as os-release(5) gives them, "Debian GNU/Linux 12";
// either alone when the other is missing, nothing when both are.
std::optional<std::string> os_name_and_version(std::string_view os_release);

// `vm_stat`'s three "Pages …" lines from /proc/meminfo; nothing when MemFree or
// MemAvailable is missing.
std::optional<std::string> vm_stat_from_meminfo(std::string_view meminfo, std::uint64_t page_size);
#endif

}  // namespace harlune
