// The user can always leave: window `main` closes, and the application ends, whatever
// dialogs the Web UI keeps in front of it (page_dialogs.js): a print loop, a burst of
// message dialogs, a file chooser. Closed by the window manager (Xvfb runs none, so
// x-close-window asks as one would) and by a real click on the window's close control.

#include <gtest/gtest.h>

#include <fstream>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

struct HeldDialogs {
  std::string kind;          // what page_dialogs.js does
  std::string window_title;  // a dialog window that must stand before the close, or empty
  std::string stderr_line;   // a line the application must have written, or empty
};

void PrintTo(const HeldDialogs& held, std::ostream* out) { *out << held.kind; }

enum class CloseMeans { WindowManager, CloseControl };

void PrintTo(CloseMeans means, std::ostream* out) {
  *out << (means == CloseMeans::WindowManager ? "the window manager's close" : "the close control");
}

class ClosingWindowMain : public ::testing::TestWithParam<std::tuple<HeldDialogs, CloseMeans>> {};

TEST_P(ClosingWindowMain, EndsTheAppWhateverDialogsThePageHolds) {
  const auto& [held, means] = GetParam();
  AppSession session;
  const fs::path scenario = session.root() / "page_dialogs.js";
  std::ofstream(scenario) << "const kind = '" << held.kind << "';\n" << read_text(scenario_file("page_dialogs.js"));
  session.set_env("STAND_IN_PAGE_SCRIPT", scenario.string());
  session.start();
  ASSERT_TRUE(session.wait_for_report("holding")) << session.stderr_text();
  if (!held.window_title.empty()) {
    ASSERT_TRUE(xdotool({"search", "--sync", "--all", "--onlyvisible", "--pid", std::to_string(session.pid()),
                         "--name", held.window_title}))
        << "no dialog \"" << held.window_title << "\" came\n" << session.stderr_text();
  }
  if (!held.stderr_line.empty()) {
    ASSERT_TRUE(session.wait_for_line(held.stderr_line)) << session.stderr_text();
  }

  ASSERT_TRUE(means == CloseMeans::WindowManager ? close_main_windows_of(session.pid())
                                                : click_close_control(session.pid()));
  const auto status = session.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the application did not end\n" << session.stderr_text();
  EXPECT_TRUE(status->success()) << status->describe();
}

INSTANTIATE_TEST_SUITE_P(
    PageDialogs, ClosingWindowMain,
    ::testing::Combine(
        ::testing::Values(
            HeldDialogs{"print-loop", "", "harlune-desktop: refused a print request from http://127.0.0.1:"},
            HeldDialogs{"message-burst", "Page message", ""}, HeldDialogs{"file-chooser", "Page picker", ""}),
        ::testing::Values(CloseMeans::WindowManager, CloseMeans::CloseControl)),
    [](const auto& info) {
      std::string name;
      for (char c : std::get<0>(info.param).kind) name += (c == '-') ? '_' : c;
      return name + (std::get<1>(info.param) == CloseMeans::WindowManager ? "_WindowManager" : "_CloseControl");
    });

}  // namespace
}  // namespace harlune::e2e
