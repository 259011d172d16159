#include "x_tools.hpp"

#include <stdexcept>

#include "app_session.hpp"

namespace harlune::e2e {

sys::Completed run_tool(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes) {
  sys::Command command{.program = program,
                       .args = args,
                       .env_changes = env_changes,
                       .stdin_spec = sys::Stdin::null(),
                       .stdout_spec = sys::Output::capture(),
                       .stderr_spec = sys::Output::capture()};
  auto completed = sys::run(command, kPatience);
  if (!completed) throw std::runtime_error(program + ": " + completed.error());
  return std::move(*completed);
}

bool xdotool(const std::vector<std::string>& args) { return run_tool("xdotool", args).status.success(); }

bool press_boot_page_retry(pid_t app) {
  return xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(app), "--class", "harlune-desktop",
                  "windowfocus", "--sync", "mousemove", "--window", "%1", "40", "120", "click", "1", "key", "Tab",
                  "Tab", "Return"});
}

bool close_windows_of(pid_t pid) {
  return run_tool(HARLUNE_E2E_CLOSE_WINDOW, {std::to_string(pid)}).status.success();
}

bool close_main_windows_of(pid_t pid) {
  return run_tool(HARLUNE_E2E_CLOSE_WINDOW, {"--not-dialogs", std::to_string(pid)}).status.success();
}

std::filesystem::path screenshot(const std::string& name) {
  std::filesystem::create_directories(artifact_dir());
  const auto path = artifact_dir() / (name + ".png");
  const auto taken = run_tool("import", {"-window", "root", path.string()});
  if (!taken.status.success()) throw std::runtime_error("import failed: " + taken.stderr_text);
  return path;
}

}  // namespace harlune::e2e
