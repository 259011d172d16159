#include "shell/diagnostic_tools.hpp"

#include <utility>

#include "base/json.hpp"
#include "base/text.hpp"
#include "sys/process/process.hpp"

namespace harlune {

std::optional<std::string> run_tool(const std::string& program, const std::vector<std::string>& args,
                                    std::chrono::milliseconds limit) {
  sys::Command command;
  command.program = program;
  command.args = args;
  // The report reads the tools' numbers: "618.0", never a locale's "618,0".
  command.env_changes = {{"LC_ALL", "C"}};
  command.stdin_spec = sys::Stdin::null();
  command.stdout_spec = sys::Output::capture(TOOL_OUTPUT_LIMIT);
  command.stderr_spec = sys::Output::null();
  // A pipeline under `bash -lc` is several processes; its own group lets an overrun
  // end all of them, not only the shell.
  command.own_process_group = true;
  auto completed = sys::run(command, limit);
  if (!completed || completed->timed_out || completed->output_cut || !completed->status.success()) {
    return std::nullopt;
  }
  return std::move(completed->stdout_text);
}

std::optional<std::string> run_command_output(const ToolRunner& runner, const std::string& program,
                                              const std::vector<std::string>& args) {
  const auto output = runner(program, args);
  if (!output) return std::nullopt;
  const std::string decoded = lossy_utf8(*output);
  std::string text(trim_unicode_white_space(decoded));
  if (text.empty()) return std::nullopt;
  return text;
}

#if !defined(__linux__)
// Elsewhere the report's tools are the system's own and answer every query.
ToolRunner system_tool_runner(DisplayQuery, std::chrono::milliseconds limit) {
  return [limit](const std::string& program, const std::vector<std::string>& args) {
    return run_tool(program, args, limit);
  };
}
#endif

}  // namespace harlune
