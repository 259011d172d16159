// Each poisoned value in a process of its own: a poisoned mark never clears.

#include <gtest/gtest.h>

#include "chrome_test_support.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::expect_in_fresh_process;
using testing::FakeApp;
using testing::poison;
using testing::StderrCapture;

// The whole of what an installation writes on standard error; matching quiet_install's result
// against it shows that an installation went through even with a value poisoned.
const std::string kInstalledLine = "harlune-desktop: native titlebar accessory chrome installed\n";

struct Installed {
  id controller;
  id view;
  id toggle;
  id search;
  id new_chat;
};

// The record in CHROME_VIEWS, read even when the lock is poisoned.
Installed installed() {
  // The guard is dereferenced twice, first the lock's value and then the optional record, so this
  // may only be called after an installation has stored a record.
  auto views = lock_chrome_views();
  const ChromeViews& v = **views.guard;
  return {v.controller.get(), v.accessory_view.get(), v.toggle_button.get(), v.search_button.get(),
          v.new_chat_button.get()};
}

// In these tests a width of 98 is the accessory laid out for a closed sidebar, and 65 is the
// accessory laid out for an open one.
double width(id view) { return view_state(view).frame.size.width; }

std::string quiet_install(const std::shared_ptr<FakeApp>& app) {
  // The capture ends in take(), so the installation's line is returned to the caller and never
  // reaches the test's output.
  StderrCapture err;
  testing::install(app);
  return err.take();
}

TEST(PoisonedChromeTest, SidebarOpenCountsAsOpenForLayoutsAndTheToggleStillFlipsIt) {
  expect_in_fresh_process([] {
    auto app = std::make_shared<FakeApp>();
    quiet_install(app);
    {
      // The closing runs in its own scope, so its output is discarded before the poisoning.
      StderrCapture quiet;
      set_native_chrome_sidebar_open(testing::window_handle(app->main), false);
    }
    // The later checks of 98 only mean that nothing was laid out if the closed layout really gave
    // 98 here.
    ASSERT_EQ(width(installed().view), 98);
    poison(SIDEBAR_OPEN);

    StderrCapture err;
    set_native_chrome_sidebar_open(testing::window_handle(app->main), true);
    EXPECT_EQ(err.take(), "harlune-desktop native chrome reposition: SIDEBAR_OPEN mutex poisoned\n");
    EXPECT_FALSE(*SIDEBAR_OPEN.lock_tolerant().guard) << "nothing stored";
    EXPECT_EQ(width(installed().view), 98) << "nothing laid out";

    // Unlike the setter, a relayout goes ahead while SIDEBAR_OPEN is poisoned: false is stored,
    // yet the layout counts as open.
    relayout_native_chrome();
    EXPECT_EQ(width(installed().view), 65) << "open, whatever is stored";
    EXPECT_TRUE(view_state(installed().new_chat).hidden);

    app->main->scripts.clear();
    // The toggle still flips what is stored. It turns false into true and sends true, then sends
    // false. The layout keeps counting as open, so the width stays 65.
    perform_click(installed().toggle);
    perform_click(installed().toggle);
    EXPECT_EQ(app->main->scripts, (std::vector<std::string>{chrome_event_script("set-sidebar-open", true),
                                                            chrome_event_script("set-sidebar-open", false)}));
    EXPECT_FALSE(*SIDEBAR_OPEN.lock_tolerant().guard) << "flipped twice";
    EXPECT_EQ(width(installed().view), 65);

    EXPECT_EQ(quiet_install(app), kInstalledLine);
    EXPECT_EQ(width(installed().view), 65) << "a new chrome is laid out open too";
  });
}

TEST(PoisonedChromeTest, ChromeDarkRefusesChangesAndInstallationsGoLight) {
  expect_in_fresh_process([] {
    auto app = std::make_shared<FakeApp>();
    quiet_install(app);
    {
      StderrCapture quiet;
      set_native_chrome_dark(true);
    }
    // True is stored before the poisoning, so the checks below can tell a refused change to false
    // from a stored one.
    poison(CHROME_DARK);

    StderrCapture err;
    set_native_chrome_dark(false);
    EXPECT_EQ(err.take(), "harlune-desktop native chrome tint: CHROME_DARK mutex poisoned\n");
    EXPECT_TRUE(*CHROME_DARK.lock_tolerant().guard) << "nothing stored";
    // A red of 1.0 is the search tint left by the dark setting above; the light tint checked below
    // has a red of 0.12.
    EXPECT_EQ(color_components(button_state(installed().search).content_tint_color.get()).red, 1.0)
        << "nothing redrawn";

    // A new installation reads the poisoned CHROME_DARK as light even though true is stored.
    EXPECT_EQ(quiet_install(app), kInstalledLine);
    const ButtonObject& fresh = button_state(installed().search);
    EXPECT_EQ(color_components(fresh.content_tint_color.get()), (ColorComponents{0.12, 0.13, 0.15, 1.0}));
    EXPECT_EQ(color_components(fresh.bezel_color.get()), (ColorComponents{0.12, 0.13, 0.15, 0.08}));
  });
}

TEST(PoisonedChromeTest, ChromeViewsKeepsTheEarlierChromeAndChangesOnlyStore) {
  expect_in_fresh_process([] {
    auto app = std::make_shared<FakeApp>();
    quiet_install(app);
    // Read before the poisoning, so the later checks can follow the first chrome's own objects.
    const Installed earlier = installed();
    poison(CHROME_VIEWS);

    *SIDEBAR_OPEN.lock_tolerant().guard = false;
    // With false stored, a relayout would give 98. The width staying 65 shows that relayout skips
    // a poisoned record.
    relayout_native_chrome();
    EXPECT_EQ(width(earlier.view), 65) << "no relayout";
    EXPECT_TRUE(lock_chrome_views().poisoned) << "and the lock is free again";

    StderrCapture err;
    // The value is stored without a message, but the buttons of the poisoned record keep their
    // light tint.
    set_native_chrome_dark(true);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(*CHROME_DARK.lock_tolerant().guard);
    EXPECT_EQ(color_components(button_state(earlier.search).content_tint_color.get()).red, 0.12) << "not redrawn";

    StderrCapture sidebar_err;
    // With the record poisoned, the sidebar setter reports the chrome as not installed.
    set_native_chrome_sidebar_open(testing::window_handle(app->main), false);
    EXPECT_EQ(sidebar_err.take(), "harlune-desktop native chrome: set_sidebar_open(false) before install\n");
    EXPECT_EQ(width(earlier.view), 65);

    long new_controller_count_at_ready = 0;
    // Runs inside the ready script's evaluation, when the last controller in the window's list is
    // the new installation's.
    app->main->on_eval = [&](const std::string&) {
      new_controller_count_at_ready =
          retain_count(window_state(app->main->ns_window.get()).accessory_controllers.back().get());
    };
    app->main->scripts.clear();
    EXPECT_EQ(quiet_install(app), kInstalledLine);
    EXPECT_EQ(app->main->scripts, std::vector<std::string>{std::string(kNativeChromeReadyScript)});
    const auto& shown = window_state(app->main->ns_window.get()).accessory_controllers;
    ASSERT_EQ(shown.size(), 2u) << "the new chrome beside the earlier one";
    EXPECT_EQ(shown[0].get(), earlier.controller);
    EXPECT_EQ(installed().controller, earlier.controller) << "the earlier record stays recorded";
    EXPECT_EQ(new_controller_count_at_ready, 2) << "still the installation's own at the ready script";
    EXPECT_EQ(retain_count(shown[1].get()), 1) << "then released: the window's alone";
  });
}

TEST(PoisonedChromeTest, AppHandleKeepsTheEarlierHandleAndClicksSendNothing) {
  expect_in_fresh_process([] {
    auto first_app = std::make_shared<FakeApp>();
    quiet_install(first_app);
    poison(CHROME_APP_HANDLE);

    auto next_app = std::make_shared<FakeApp>();
    EXPECT_EQ(quiet_install(next_app), kInstalledLine);
    EXPECT_EQ(next_app->main->scripts, std::vector<std::string>{std::string(kNativeChromeReadyScript)});
    first_app->main->scripts.clear();
    next_app->main->scripts.clear();

    StderrCapture err;
    perform_click(installed().toggle);
    perform_click(installed().search);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(first_app->main->scripts.empty());
    EXPECT_TRUE(next_app->main->scripts.empty());
    EXPECT_FALSE(*SIDEBAR_OPEN.lock_tolerant().guard) << "the toggle still flips";
    EXPECT_EQ(width(installed().view), 98) << "and lays the chrome out";

    // The lock's result is a temporary that is gone at the end of this statement, so the probe
    // below runs without it.
    auto recorded = *lock_chrome_app_handle().guard;
    ASSERT_TRUE(recorded.has_value());
    (void)eval_script(*recorded->main_webview_window(), "probe");
    // The probe reaching first_app shows that the later installation did not replace the poisoned
    // handle.
    EXPECT_EQ(first_app->main->scripts, std::vector<std::string>{"probe"}) << "the earlier handle stayed";
  });
}

}  // namespace
}  // namespace harlune::macos_chrome
