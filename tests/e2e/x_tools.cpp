/*
 * Runs external tools as child processes for the end-to-end tests. run_tool starts a program with
 * a null stdin and captured output under the kPatience limit, and every other helper goes through
 * it. xdotool drives focus, the pointer and keys. The close helpers run the x-close-window program
 * at HARLUNE_E2E_CLOSE_WINDOW, where the flag picks main windows or dialogs. screenshot runs
 * ImageMagick's import on the root window. A tool that runs but fails gives false, or throws in
 * screenshot; a tool that cannot be run at all throws from run_tool.
 */
#include "x_tools.hpp"

#include <stdexcept>

#include "app_session.hpp"

namespace harlune::e2e {

// Only a run that could not be carried out, where `completed` holds an error, throws, with the
// program name as prefix. A tool that exits non-zero is returned as it is, and the caller checks
// its status.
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
  // Waits until a visible window of the app's pid and class exists, focuses it and waits for the
  // focus. It then moves the pointer to (40, 120) inside the first window found (%1), clicks, and
  // sends Tab, Tab, Return.
  return xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(app), "--class", "harlune-desktop",
                  "windowfocus", "--sync", "mousemove", "--window", "%1", "40", "120", "click", "1", "key", "Tab",
                  "Tab", "Return"});
}

bool close_windows_of(pid_t pid) {
  // x-close-window exits 0 only when it asked at least one window, so this is true exactly then.
  return run_tool(HARLUNE_E2E_CLOSE_WINDOW, {std::to_string(pid)}).status.success();
}

bool close_main_windows_of(pid_t pid) {
  return run_tool(HARLUNE_E2E_CLOSE_WINDOW, {"--not-dialogs", std::to_string(pid)}).status.success();
}

bool close_dialogs_of(pid_t pid) {
  return run_tool(HARLUNE_E2E_CLOSE_WINDOW, {"--dialogs", std::to_string(pid)}).status.success();
}

bool click_close_control(pid_t pid) {
  // The pattern "^$" matches an empty name, and --all makes every condition hold at once. Only the
  // first line of the output, the first window id, is used.
  const auto found =
      run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name", "^$"});
  const std::string window = found.stdout_text.substr(0, found.stdout_text.find('\n'));
  if (!found.status.success() || window.empty()) return false;
  const auto geometry = run_tool("xdotool", {"getwindowgeometry", "--shell", window});
  const auto width_at = geometry.stdout_text.find("WIDTH=");
  if (width_at == std::string::npos) return false;
  // stoi reads the digits after "WIDTH=" and stops at the newline. Example: WIDTH=800 sends the
  // pointer to x 773 (800 - 22 - 5) and y 27.
  const int width = std::stoi(geometry.stdout_text.substr(width_at + 6));
  // The close control ends the title-bar strip: its centre 22 pixels in from the
  // content's trailing edge, on the strip's centre line; GTK's frame adds 5 pixels.
  return xdotool({"mousemove", "--window", window, std::to_string(width - 27), "27", "click", "1"});
}

std::filesystem::path screenshot(const std::string& name) {
  // Called on every screenshot; create_directories does nothing when the directory already exists.
  std::filesystem::create_directories(artifact_dir());
  const auto path = artifact_dir() / (name + ".png");
  // "-window root" grabs the whole screen rather than one window.
  const auto taken = run_tool("import", {"-window", "root", path.string()});
  if (!taken.status.success()) throw std::runtime_error("import failed: " + taken.stderr_text);
  return path;
}

}  // namespace harlune::e2e
