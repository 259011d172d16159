// open_remote_webui and the page-load hook on a platform core without a display.

#include "shell/main_window.hpp"

#include <gtest/gtest.h>

#include "objc/nswindow.hpp"
#include "recording_core.hpp"
#include "shell/page_scripts.hpp"

namespace harlune {
namespace {

using testing::RecordingCore;

// Drives open_remote_webui, keep_window_title_empty and handle_page_load against RecordingCore,
// which keeps each window as a record, so every check reads back what the shell asked of the
// platform. The open tests cover its paths: an existing `main` is navigated, a missing one is
// built from settings, and an address that does not parse, a failed navigation or a failed build
// returns an error. The page-load table feeds one event per case into a fresh core and compares
// the standard error line, the scripts evaluated in order and whether accessory controllers went
// onto the native window.
TEST(OpenRemoteWebui, NavigatesTheExistingWindowAfterEmptyingItsTitle) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  ASSERT_TRUE(open_remote_webui(core->handle(), " http://127.0.0.1:8766 ").ok());
  const auto& window = core->windows.at("main");
  EXPECT_EQ(window.url, "http://127.0.0.1:8766/");
  // FakeWindow starts with the title "unset", so an empty title proves set_window_title was
  // called.
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.shown, 1);
  EXPECT_EQ(window.focused, 1);
}

TEST(OpenRemoteWebui, AFailedNavigationIsReportedAndTheWindowLeftAlone) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  core->fail_navigate = "web view gone";
  const auto opened = open_remote_webui(core->handle(), "http://127.0.0.1:8766");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "navigate to remote WebUI failed: web view gone");
  const auto& window = core->windows.at("main");
  // The title is already emptied although navigation failed, so emptying comes before navigating;
  // shown and focused staying 0 shows those steps follow only a successful navigation.
  EXPECT_EQ(window.title, "");
  EXPECT_EQ(window.shown, 0);
  EXPECT_EQ(window.focused, 0);
}

TEST(OpenRemoteWebui, AnAddressThatDoesNotParseTouchesNoWindow) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  // Without a scheme the address does not parse.
  EXPECT_FALSE(open_remote_webui(core->handle(), "127.0.0.1:8766").ok());
  // Still "unset": parsing fails before any window call, the title one included.
  EXPECT_EQ(core->windows.at("main").title, "unset");
}

TEST(OpenRemoteWebui, BuildsAMissingWindowWithTheMainSettingsAndThreeScripts) {
  auto core = std::make_shared<RecordingCore>();
  // No window was added, so create_window builds `main` from the settings read below.
  ASSERT_TRUE(open_remote_webui(core->handle(), "http://127.0.0.1:8766").ok());
  const auto& window = core->windows.at("main");
  EXPECT_EQ(window.settings.url.to_url(), "http://127.0.0.1:8766/");
  EXPECT_EQ(window.settings.title, "");
  EXPECT_EQ(window.settings.inner_size.width, 1180);
  EXPECT_EQ(window.settings.inner_size.height, 760);
  ASSERT_TRUE(window.settings.min_inner_size);
  EXPECT_EQ(window.settings.min_inner_size->width, 860);
  EXPECT_EQ(window.settings.min_inner_size->height, 560);
  EXPECT_TRUE(window.settings.centered);
  EXPECT_EQ(window.settings.title_bar_style, platform::TitleBarStyle::Overlay);
  EXPECT_TRUE(window.settings.on_document_title_changed);
  // The order is checked: the boot overlay is injected first, then the bridge, then the polish.
  ASSERT_EQ(window.settings.initialization_scripts.size(), 3u);
  EXPECT_EQ(window.settings.initialization_scripts[0].source, boot_overlay_script());
  EXPECT_EQ(window.settings.initialization_scripts[1].source, host_bridge_script());
  EXPECT_EQ(window.settings.initialization_scripts[2].source, chrome_polish_script());
  for (const auto& script : window.settings.initialization_scripts) EXPECT_TRUE(script.main_frame_only);
  EXPECT_EQ(window.shown, 1);
  EXPECT_EQ(window.focused, 1);
}

TEST(OpenRemoteWebui, AFailedBuildClearsThePendingFlag) {
  auto core = std::make_shared<RecordingCore>();
  core->fail_create = "no screen";
  const auto opened = open_remote_webui(core->handle(), "http://127.0.0.1:8766");
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error(), "create remote window failed: no screen");
  // REMOTE_WINDOW_PENDING is process-wide, so it must read false once the failed build has
  // returned, not only when it succeeds.
  EXPECT_FALSE(REMOTE_WINDOW_PENDING.load());
}

TEST(KeepWindowTitleEmpty, EmptiesTheNativeTitleWhateverThePageSets) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  platform::WebviewWindow window = *main_webview_window(core->handle());
  // Whatever title the page reports, the native title is set to "".
  keep_window_title_empty(window, "Chat – harlune");
  EXPECT_EQ(core->windows.at("main").title, "");
}

// What one finished or started load leaves behind: the scripts evaluated in the
// window that loaded (in order), whether the title-bar chrome went into the window
// that loaded, and the line on standard error.
TEST(HandlePageLoad, DecisionTable) {
  const std::string bridge = host_bridge_script();
  const std::string polish = chrome_polish_script();
  const std::string overlay = boot_overlay_script();
  const std::string boot_page = "harlune-app://localhost/index.html";
  const std::string chrome_line = "harlune-desktop: native titlebar accessory chrome installed\n";
  struct Case {
    const char* what;
    const char* window;
    platform::LoadPhase phase;
    std::string url;
    std::vector<std::string> scripts;
    bool chrome;
    std::string line;
  };
  // One row per path: a started load does nothing; the boot page gets bridge and polish without
  // overlay or chrome; http and https Web UI pages get all three scripts and the chrome; a window
  // not labelled `main` gets the scripts but no chrome.
  const Case cases[] = {
      {"started", "main", platform::LoadPhase::Started, "https://app.example.test/", {}, false, ""},
      {"boot page", "main", platform::LoadPhase::Finished, boot_page, {bridge, polish}, false,
       "harlune-desktop: page load finished " + boot_page + "\n"},
      {"http Web UI", "main", platform::LoadPhase::Finished, "http://127.0.0.1:8766/", {bridge, polish, overlay}, true,
       "harlune-desktop: page load finished http://127.0.0.1:8766/\n" + chrome_line},
      {"https Web UI", "main", platform::LoadPhase::Finished, "https://app.example.test/chat", {bridge, polish, overlay},
       true, "harlune-desktop: page load finished https://app.example.test/chat\n" + chrome_line},
      {"no window main", "other", platform::LoadPhase::Finished, "https://app.example.test/", {bridge, polish, overlay},
       false, "harlune-desktop: page load finished https://app.example.test/\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh core per case keeps `evaluated` and the windows from carrying over between rows.
    auto core = std::make_shared<RecordingCore>();
    core->add_window(c.window);
    platform::WebviewWindow window = *core->handle().get_webview_window(c.window);
    ::testing::internal::CaptureStderr();
    handle_page_load(window, platform::PageLoadEvent{c.phase, c.url});
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.line);

    std::vector<std::string> scripts;
    // Every script must have gone to the window that loaded, never to another label.
    for (const auto& [label, script] : core->evaluated) {
      EXPECT_EQ(label, c.window);
      scripts.push_back(script);
    }
    // Installing the chrome may evaluate scripts of its own after the expected ones, so only the
    // leading ones are compared.
    if (c.chrome && scripts.size() > c.scripts.size()) scripts.resize(c.scripts.size());  // then the chrome's own
    EXPECT_EQ(scripts, c.scripts);
    auto ns_window = window.ns_window();
    ASSERT_TRUE(ns_window.ok()) << ns_window.error();
    // Accessory controllers are present exactly when the row expects the chrome.
    EXPECT_EQ(!objc::window_state(*ns_window).accessory_controllers.empty(), c.chrome);
  }
}

}  // namespace
}  // namespace harlune
