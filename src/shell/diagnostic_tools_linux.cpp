// The report asks macOS tools (sw_vers, sysctl, vm_stat, system_profiler, BSD date and
// ps). Here each of those queries is answered from Linux sources, printed the way the
// tool itself would print it, so the report reads the answers exactly as on macOS.
// Queries not in the table (df, uptime, the CPU pipeline) run as they are.

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <sstream>
#include <utility>

#include "base/text.hpp"
#include "shell/diagnostic_tools.hpp"
#include "sys/files/files.hpp"

namespace harlune {

namespace {

// Same columns as the macOS pipeline (CPU share, command name), highest share first.
// Linux ps gives a share over each process's lifetime, so ps itself, busy since it
// started, would top the list: the pipeline's own processes (children of $$) are left out.
const std::string LINUX_TOP_PROCESSES_PIPELINE =
    "ps -N --ppid $$ -o pcpu=,comm= --sort=-pcpu | head -n 10 | " + std::string(TOP_PROCESSES_AWK);

// What an answer may use besides the query's arguments.
struct AnswerContext {
  DisplayQuery display;
  std::chrono::milliseconds limit;  // for the answers that still run a tool
};

// The answers stand for tools' output, so they keep to the same limit.
std::optional<std::string> read_text(const char* path) {
  auto content = sys::read_file(path, TOOL_OUTPUT_LIMIT);
  if (!content || content->too_large) return std::nullopt;
  return std::move(content->bytes);
}

// The value after "key:" on the first line with that key ("model name\t: AMD EPYC").
std::optional<std::string> colon_field(std::string_view text, std::string_view key) {
  std::istringstream lines{std::string(text)};
  for (std::string line; std::getline(lines, line);) {
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    if (trim_unicode_white_space(std::string_view(line).substr(0, colon)) != key) continue;
    return std::string(trim_unicode_white_space(std::string_view(line).substr(colon + 1)));
  }
  return std::nullopt;
}

// A /proc/meminfo figure ("MemTotal:  24682156 kB") in bytes.
std::optional<std::uint64_t> meminfo_bytes(std::string_view meminfo, std::string_view key) {
  const auto field = colon_field(meminfo, key);
  if (!field) return std::nullopt;
  std::istringstream words(*field);
  std::uint64_t kib = 0;
  if (!(words >> kib)) return std::nullopt;
  return kib * 1024;
}

std::uint64_t system_page_size() { return static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE)); }

std::optional<std::string> as_line(std::optional<std::string> value) {
  if (!value) return std::nullopt;
  return *value + "\n";
}

// Each answer gets the query's arguments and prints what the macOS tool would print.
using Args = std::vector<std::string>;

// The report's OS row is "{productVersion} ({productName})". On Linux it reads
// "Debian GNU/Linux 12 (6.1.0-18-amd64)": the system's own name and version, and
// the kernel release in the brackets.
std::optional<std::string> os_name_and_version_answer(const AnswerContext&, const Args&) {
  // os-release(5): /etc first, /usr/lib when /etc has none.
  auto text = read_text("/etc/os-release");
  if (!text) text = read_text("/usr/lib/os-release");
  if (!text) return std::nullopt;
  return as_line(os_name_and_version(*text));
}

std::optional<std::string> kernel_release(const AnswerContext&, const Args&) {
  utsname names{};
  if (::uname(&names) != 0) return std::nullopt;
  return std::string(names.release) + "\n";
}

std::optional<std::string> cpu_brand(const AnswerContext&, const Args&) {
  const auto cpuinfo = read_text("/proc/cpuinfo");
  if (!cpuinfo) return std::nullopt;
  return as_line(colon_field(*cpuinfo, "model name"));
}

std::optional<std::string> hardware_model(const AnswerContext&, const Args&) {
  return read_text("/sys/class/dmi/id/product_name");
}

// sysctl prints the load as "{ 0.22 0.22 0.13 }".
std::optional<std::string> load_average(const AnswerContext&, const Args&) {
  const auto loadavg = read_text("/proc/loadavg");
  if (!loadavg) return std::nullopt;
  std::istringstream words(*loadavg);
  std::array<std::string, 3> figures;
  for (auto& figure : figures) {
    if (!(words >> figure)) return std::nullopt;
  }
  return "{ " + figures[0] + " " + figures[1] + " " + figures[2] + " }\n";
}

std::optional<std::string> cpu_count(const AnswerContext&, const Args&) {
  const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
  if (count < 1) return std::nullopt;
  return std::to_string(count) + "\n";
}

std::optional<std::string> memory_size(const AnswerContext&, const Args&) {
  const auto meminfo = read_text("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  const auto total = meminfo_bytes(*meminfo, "MemTotal");
  if (!total) return std::nullopt;
  return std::to_string(*total) + "\n";
}

std::optional<std::string> memory_page_size(const AnswerContext&, const Args&) {
  return std::to_string(system_page_size()) + "\n";
}

std::optional<std::string> vm_stat(const AnswerContext&, const Args&) {
  const auto meminfo = read_text("/proc/meminfo");
  if (!meminfo) return std::nullopt;
  return vm_stat_from_meminfo(*meminfo, system_page_size());
}

std::optional<std::string> display(const AnswerContext& context, const Args&) {
  if (!context.display) return std::nullopt;
  return context.display();
}

// A pipeline runs in a plain bash, not a login shell: a login shell that overruns the
// limit is killed in the middle of the user's profile, which can leave the profile's
// own state broken (a stale pyenv lock then stalled every later login shell by 60 s).
std::optional<std::string> run_pipeline(const std::string& pipeline, std::chrono::milliseconds limit) {
  return run_tool("bash", {"--noprofile", "--norc", "-c", pipeline}, limit);
}

std::optional<std::string> top_processes(const AnswerContext& context, const Args&) {
  return run_pipeline(LINUX_TOP_PROCESSES_PIPELINE, context.limit);
}

// BSD `date -r SECONDS FORMAT` is GNU `date -d @SECONDS FORMAT`.
std::optional<std::string> date_of_seconds(const AnswerContext& context, const Args& args) {
  return run_tool("date", {"-d", "@" + args[1], args[2]}, context.limit);
}

using Answer = std::optional<std::string> (*)(const AnswerContext&, const Args&);

// Placeholder for an argument whose value varies.
constexpr std::optional<std::string_view> ANY;

struct LinuxAnswer {
  std::string_view program;
  std::vector<std::optional<std::string_view>> args;
  Answer answer;

  bool answers(const std::string& query_program, const Args& query_args) const {
    return program == query_program &&
           std::equal(
               args.begin(), args.end(), query_args.begin(), query_args.end(),
               [](const auto& pattern, const std::string& arg) { return !pattern || *pattern == arg; });
  }
};

const std::vector<LinuxAnswer>& linux_answers() {
  static const std::vector<LinuxAnswer> table = {
      {"sw_vers", {"-productVersion"}, os_name_and_version_answer},
      {"sw_vers", {"-productName"}, kernel_release},
      {"sysctl", {"-n", "machdep.cpu.brand_string"}, cpu_brand},
      {"sysctl", {"-n", "hw.model"}, hardware_model},
      {"sysctl", {"-n", "vm.loadavg"}, load_average},
      {"sysctl", {"-n", "hw.ncpu"}, cpu_count},
      {"sysctl", {"-n", "hw.memsize"}, memory_size},
      {"sysctl", {"-n", "hw.pagesize"}, memory_page_size},
      {"vm_stat", {}, vm_stat},
      {"bash", {"-lc", DISPLAY_PIPELINE}, display},
      {"bash", {"-lc", TOP_PROCESSES_PIPELINE}, top_processes},
      {"date", {"-r", ANY, ANY}, date_of_seconds},
  };
  return table;
}

}  // namespace

std::optional<std::string> os_name_and_version(std::string_view os_release) {
  const auto name = os_release_value(os_release, "NAME");
  const auto version = os_release_value(os_release, "VERSION_ID");
  if (name && version) return *name + " " + *version;
  return name ? name : version;
}

std::optional<std::string> os_release_value(std::string_view os_release, std::string_view key) {
  std::istringstream lines{std::string(os_release)};
  for (std::string line; std::getline(lines, line);) {
    const auto equals = line.find('=');
    if (equals == std::string::npos || std::string_view(line).substr(0, equals) != key) continue;
    std::string_view value = std::string_view(line).substr(equals + 1);
    std::string result;
    if (value.size() >= 2 && value.front() == '\'' && value.back() == '\'') {
      result = value.substr(1, value.size() - 2);
    } else if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
      value = value.substr(1, value.size() - 2);
      // Shell double-quote rules: a backslash keeps only the next $ " \ or ` literal.
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\\' && i + 1 < value.size() &&
            std::string_view("$\"\\`").find(value[i + 1]) != std::string_view::npos)
          ++i;
        result += value[i];
      }
    } else {
      result = value;
    }
    if (result.empty()) return std::nullopt;
    return result;
  }
  return std::nullopt;
}

// The report counts free + inactive + speculative pages as available. Linux's own
// estimate of that is MemAvailable, so it is split over the three lines: free is
// MemFree, inactive the inactive page cache (reclaimable like macOS's inactive list)
// as far as MemAvailable covers it, speculative the rest of MemAvailable. The report's
// "used" is then MemTotal - MemAvailable, what the kernel cannot hand out without
// swapping; inactive anonymous pages are left out, as only swap could free them.
std::optional<std::string> vm_stat_from_meminfo(std::string_view meminfo, std::uint64_t page_size) {
  const auto free = meminfo_bytes(meminfo, "MemFree");
  const auto available = meminfo_bytes(meminfo, "MemAvailable");
  if (!free || !available || page_size == 0) return std::nullopt;
  const std::uint64_t beyond_free = *available > *free ? *available - *free : 0;
  const std::uint64_t inactive = std::min(meminfo_bytes(meminfo, "Inactive(file)").value_or(0), beyond_free);
  const std::uint64_t speculative = beyond_free - inactive;
  return "Pages free: " + std::to_string(*free / page_size) + ".\n" +
         "Pages inactive: " + std::to_string(inactive / page_size) + ".\n" +
         "Pages speculative: " + std::to_string(speculative / page_size) + ".\n";
}

ToolRunner system_tool_runner(DisplayQuery display_query, std::chrono::milliseconds limit) {
  return [context = AnswerContext{std::move(display_query), limit}](
             const std::string& program, const Args& args) -> std::optional<std::string> {
    for (const auto& entry : linux_answers()) {
      if (entry.answers(program, args)) return entry.answer(context, args);
    }
    if (program == "bash" && args.size() == 2 && args[0] == "-lc") return run_pipeline(args[1], context.limit);
    return run_tool(program, args, context.limit);
  };
}

}  // namespace harlune
