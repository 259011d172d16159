// The user can always leave: window `main` closes, and the application ends, whatever
// dialogs the Web UI keeps in front of it (page_dialogs.js): a print loop, a burst of
// message dialogs, a file chooser. Closed by the window manager (Xvfb runs none, so
// x-close-window asks as one would) and by a real click on the window's close control.
// A page cannot flood the desktop with dialogs either: they come one at a time.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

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

void write_scenario(const AppSession& session, const std::string& kind) {
  std::ofstream(session.root() / "page_dialogs.js") << "const kind = '" << kind << "';\n"
                                                    << read_text(scenario_file("page_dialogs.js"));
}

class ClosingWindowMain : public ::testing::TestWithParam<std::tuple<HeldDialogs, CloseMeans>> {};

TEST_P(ClosingWindowMain, EndsTheAppWhateverDialogsThePageHolds) {
  const auto& [held, means] = GetParam();
  AppSession session;
  write_scenario(session, held.kind);
  session.set_env("STAND_IN_PAGE_SCRIPT", (session.root() / "page_dialogs.js").string());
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

// The resident memory of a process, in KiB; 0 when it cannot be read.
long resident_kib(pid_t pid) {
  std::istringstream status(read_text("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  }
  return 0;
}

// The titles of the flood's dialogs (page_dialogs.js) that stand on the screen; nothing
// when one went while they were read.
std::optional<std::vector<std::string>> flood_dialogs_shown(pid_t pid) {
  const auto found = run_tool("xdotool", {"search", "--all", "--onlyvisible", "--pid", std::to_string(pid), "--name",
                                          "^(Flood .+|Choose project folder)$"});
  std::vector<std::string> titles;
  std::istringstream windows(found.stdout_text);
  for (std::string window; std::getline(windows, window);) {
    const auto name = run_tool("xdotool", {"getwindowname", window});
    if (!name.status.success()) return std::nullopt;
    titles.push_back(name.stdout_text.substr(0, name.stdout_text.find('\n')));
  }
  return titles;
}

// Waits until the dialog titled `title` is the only one of the flood's on the screen.
::testing::AssertionResult shows_alone(AppSession& session, const std::string& title) {
  std::vector<std::string> last;
  const auto alone = session.wait_until<bool>([&]() -> std::optional<bool> {
    const auto shown = flood_dialogs_shown(session.pid());
    if (shown) last = *shown;
    if (last == std::vector<std::string>{title}) return true;
    return std::nullopt;
  });
  if (alone) return ::testing::AssertionSuccess();
  auto failure = ::testing::AssertionFailure() << "\"" << title << "\" never stood alone; shown last:";
  for (const auto& shown : last) failure << " \"" << shown << "\"";
  return failure;
}

TEST(PageDialogFlood, DialogsComeOneAtATimeInOrderAndTheRestAreRefused) {
  AppSession session;
  write_scenario(session, "flood");
  session.set_env("STAND_IN_PAGE_SCRIPT", (session.root() / "page_dialogs.js").string());
  session.start();
  ASSERT_TRUE(session.wait_for_report("holding")) << session.stderr_text();
  // Each kind of dialog once before the flood, so what it costs to show one is paid already.
  // The dialogs are closed as a window manager does (a key pressed while a file chooser
  // is still setting itself up can be lost).
  ASSERT_TRUE(shows_alone(session, "Choose project folder"));
  ASSERT_TRUE(close_dialogs_of(session.pid()));
  ASSERT_TRUE(shows_alone(session, "Flood gate"));
  const long before_kib = resident_kib(session.pid());
  ASSERT_TRUE(close_dialogs_of(session.pid()));

  // 300 dialogs asked at once, none awaited: a host command still answers after them,
  // and the first one asked is the only one shown.
  const auto answered = session.wait_for_report("answered");
  ASSERT_TRUE(answered) << session.stderr_text();
  EXPECT_EQ(*answered, "ready");
  ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--name", "^Flood message 1$"}));
  EXPECT_EQ(flood_dialogs_shown(session.pid()), std::vector<std::string>{"Flood message 1"});

  // A dialog costs its native window only while it is shown: the flood adds no more than
  // a generous margin over the one open now.
  const long after_kib = resident_kib(session.pid());
  ASSERT_GT(before_kib, 0);
  EXPECT_LT(after_kib - before_kib, 40 * 1024) << "before " << before_kib << " KiB, after " << after_kib << " KiB";

  // One shown, 16 waiting: the other 283 are refused at once, with a sentence that says why.
  const auto refused = session.wait_for_report("refused");
  ASSERT_TRUE(refused) << session.stderr_text();
  EXPECT_EQ(refused->value("count", 0), 283);
  EXPECT_EQ(refused->value("texts", Json::array()),
            Json::array({"too many dialogs are waiting (at most 16): close the open one, then ask again"}));

  // The waiting ones come in the order asked, each when the one before it closed.
  ASSERT_TRUE(close_dialogs_of(session.pid()));
  ASSERT_TRUE(shows_alone(session, "Choose project folder"));
  ASSERT_TRUE(close_dialogs_of(session.pid()));
  ASSERT_TRUE(shows_alone(session, "Flood message 2"));

  ASSERT_TRUE(close_main_windows_of(session.pid()));
  const auto status = session.wait_exit();
  ASSERT_TRUE(status.has_value()) << "the application did not end\n" << session.stderr_text();
  EXPECT_TRUE(status->success()) << status->describe();
}

}  // namespace
}  // namespace harlune::e2e
