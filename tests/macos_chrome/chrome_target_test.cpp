/*
 * Checks the scripts the chrome hands the page and what a click on each button does.
 * ChromeClickTest installs a new chrome into a FakeApp before each test and clears the ready
 * script, so the page's record holds only what clicks send. A click runs through perform_click,
 * and the page receives a script only when window main can be found. A toggle click also flips
 * SIDEBAR_OPEN and lays the accessory out again. TearDown resets the shared values, so later tests
 * start from an open sidebar and no chrome.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "chrome_test_support.hpp"
#include "macos_chrome/chrome_target.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::FakeApp;
using testing::StderrCapture;

std::string replace_once(std::string text, const std::string& from, const std::string& to) {
  // find gives npos when `from` is absent, and replace then throws out_of_range, so `from` must
  // occur in the text.
  return text.replace(text.find(from), from.size(), to);
}

TEST(ChromeEventScriptTest, TextsAndLengths) {
  const std::string search =
      "(function(){\n"
      "  try {\n"
      "    window.dispatchEvent(new CustomEvent(\"harlune:native-chrome\", { detail: { action: \"open-search\" } }));\n"
      "  } catch (_) {}\n"
      "})();";
  // The lengths follow from the 150-character open-search text. "new-chat" is three characters
  // shorter than "open-search", giving 147. The text "\"set-sidebar-open\", open: false" is 18
  // longer, giving 168, and the text with true is one shorter than that, giving 167.
  struct Case {
    const char* action;
    std::optional<bool> sidebar_open;
    std::string script;
    std::size_t length;
  } cases[] = {
      {"open-search", std::nullopt, search, 150},
      {"new-chat", std::nullopt, replace_once(search, "\"open-search\"", "\"new-chat\""), 147},
      {"set-sidebar-open", false,
       replace_once(search, "\"open-search\"", "\"set-sidebar-open\", open: false"), 168},
      {"set-sidebar-open", true, replace_once(search, "\"open-search\"", "\"set-sidebar-open\", open: true"),
       167},
  };
  for (const Case& c : cases) {
    const std::string script = chrome_event_script(c.action, c.sidebar_open);
    EXPECT_EQ(script, c.script) << c.action;
    EXPECT_EQ(script.size(), c.length) << c.action;
  }
}

class ChromeClickTest : public ::testing::Test {
 protected:
  void SetUp() override { install_afresh(); }
  void TearDown() override { testing::reset_chrome_state(); }

  // An object of the installed chrome.
  static id installed(StrongRef ChromeViews::*member) { return ((**lock_chrome_views().guard).*member).get(); }
  NSRect accessory_frame() { return msg_send_stret<NSRect>(installed(&ChromeViews::accessory_view), "frame"_sel); }
  bool sidebar_open() { return *SIDEBAR_OPEN.lock_tolerant().guard; }

  void install_afresh() {
    // The reset comes first, because the record, handle and shared values left by the previous
    // case would otherwise carry over.
    testing::reset_chrome_state();
    app_ = std::make_shared<FakeApp>();
    testing::install(app_);
    app_->main->scripts.clear();  // the ready script
  }

  std::shared_ptr<FakeApp> app_;
};

TEST_F(ChromeClickTest, EachButtonSendsItsEventToWindowMain) {
  struct Click {
    StrongRef ChromeViews::*button;
    std::string script;
    bool sidebar_open_after;
    double accessory_width_after;
  } clicks[] = {
      {&ChromeViews::search_button, chrome_event_script("open-search", std::nullopt), true, 65},
      {&ChromeViews::toggle_button, chrome_event_script("set-sidebar-open", false), false, 98},
      {&ChromeViews::new_chat_button, chrome_event_script("new-chat", std::nullopt), false, 98},
      {&ChromeViews::toggle_button, chrome_event_script("set-sidebar-open", true), true, 65},
  };
  StderrCapture err;
  // The clicks run in order on one chrome. Search leaves the sidebar open at 65, the toggle closes
  // it to 98, new chat changes neither, and the toggle opens it again to 65.
  for (const Click& click : clicks) {
    app_->main->scripts.clear();
    perform_click(installed(click.button));
    EXPECT_EQ(app_->main->scripts, std::vector<std::string>{click.script});
    EXPECT_EQ(sidebar_open(), click.sidebar_open_after) << click.script;
    EXPECT_EQ(accessory_frame().size.width, click.accessory_width_after) << click.script;
  }
  EXPECT_EQ(err.take(), "") << "clicks print nothing";
}

TEST_F(ChromeClickTest, WithoutARoadToThePageTheToggleStillFlipsAndLaysOut) {
  struct Case {
    const char* what;
    void (*break_road)(FakeApp& app);
  } cases[] = {
      {"no application handle recorded", [](FakeApp&) { *lock_chrome_app_handle().guard = std::nullopt; }},
      {"no window main", [](FakeApp& app) { app.main = nullptr; }},
      {"the page refuses the script", [](FakeApp& app) { app.main->eval_fails = true; }},
  };
  for (const Case& c : cases) {
    install_afresh();
    // Kept before the road is broken, because the no-window case drops app_->main and the scripts
    // are still read from this window.
    const auto window = app_->main;
    c.break_road(*app_);
    StderrCapture err;
    perform_click(installed(&ChromeViews::toggle_button));
    perform_click(installed(&ChromeViews::search_button));
    EXPECT_EQ(err.take(), "") << c.what;
    EXPECT_FALSE(sidebar_open()) << c.what;
    EXPECT_EQ(accessory_frame().size.width, 98) << c.what;
    const std::vector<std::string> refused{chrome_event_script("set-sidebar-open", false),
                                           chrome_event_script("open-search", std::nullopt)};
    // The page records refused scripts too, so only the refusing case shows both scripts; with no
    // handle or no window nothing reaches it.
    EXPECT_EQ(window->scripts, window->eval_fails ? refused : std::vector<std::string>{}) << c.what;
  }
}

TEST_F(ChromeClickTest, ThePageHearsOfTheToggleOnceTheChromeIsLaidOutForIt) {
  std::vector<double> widths_when_heard;
  // The width is sampled as each script arrives. Reading 98 after the closing toggle and 65 after
  // the opening one shows that the layout is done before the page is told.
  app_->main->on_eval = [&](const std::string&) { widths_when_heard.push_back(accessory_frame().size.width); };
  perform_click(installed(&ChromeViews::toggle_button));
  perform_click(installed(&ChromeViews::toggle_button));
  EXPECT_EQ(widths_when_heard, (std::vector<double>{98, 65}));
}

// Whether another thread can take CHROME_APP_HANDLE now. It waits generously, so a
// lock held across the call shows as false instead of a hang; `waiters` keeps each
// waiter until it has had the lock.
bool handle_lock_free(std::vector<std::future<void>>& waiters) {
  // A std::async future waits for its task when destroyed. Keeping it in waiters lets this call
  // return after the timeout, even while the waiter is still blocked.
  waiters.push_back(std::async(std::launch::async, [] { (void)lock_chrome_app_handle(); }));
  return waiters.back().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
}

TEST_F(ChromeClickTest, AClickHoldsNoLockWhileItFindsThePageAndSpeaksToIt) {
  std::vector<std::future<void>> waiters;
  std::vector<std::string> held_during;
  // Both callbacks run inside the click, one during the lookup of window main and one during the
  // evaluation, and they probe the lock from there.
  app_->on_lookup = [&] {
    if (!handle_lock_free(waiters)) held_during.push_back("the lookup of window main");
  };
  app_->main->on_eval = [&](const std::string&) {
    if (!handle_lock_free(waiters)) held_during.push_back("the evaluation");
  };
  perform_click(installed(&ChromeViews::search_button));
  EXPECT_EQ(app_->main->scripts, std::vector<std::string>{chrome_event_script("open-search", std::nullopt)});
  EXPECT_EQ(held_during, std::vector<std::string>{}) << "CHROME_APP_HANDLE was held";
  // on_lookup refers to this test's locals, so it is cleared before they go.
  app_->on_lookup = nullptr;
}

}  // namespace
}  // namespace harlune::macos_chrome
