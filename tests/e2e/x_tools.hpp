#pragma once
// Acting on the X display as a user would: keys and clicks (xdotool), the close
// button (WM_DELETE_WINDOW, since Xvfb runs no window manager) and screenshots.

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include "sys/process/process.hpp"

namespace harlune::e2e {

// Runs a tool to its end (killed after the generous limit) and captures its output.
sys::Completed run_tool(const std::string& program, const std::vector<std::string>& args,
                        const std::vector<std::pair<std::string, std::optional<std::string>>>& env_changes = {});

// True when xdotool succeeded.
bool xdotool(const std::vector<std::string>& args);

// On the boot page's error panel: a click on blank page space, Tab past the address field
// to Retry, Enter. Before the panel shows there is no Retry, and the keys do nothing.
bool press_boot_page_retry(pid_t app);

// Asks every mapped top-level window of the process to close, as its close button
// does; true when at least one window got the request.
bool close_windows_of(pid_t pid);
// The same for the process's windows that are no dialog (not transient for another),
// as when the user closes the main window while dialogs stand in front of it.
bool close_main_windows_of(pid_t pid);
// The same for the process's dialogs only, as when the user closes them.
bool close_dialogs_of(pid_t pid);

// Clicks the close control of the process's window that has no title (window `main`),
// as the user does; true when the click was made.
bool click_close_control(pid_t pid);

// Writes the whole screen to <artifacts>/<name>.png and returns the path.
std::filesystem::path screenshot(const std::string& name);

}  // namespace harlune::e2e
