/*
 * Checks the installation of the titlebar accessory chrome through testing::install on a FakeApp
 * and its FakeWindow. It covers the ready script text, the objects and reference counts of a first
 * installation, removal of an earlier controller on reinstall, the use of stored tint and sidebar
 * state, and failure when the native window is missing. It also checks that the page is told of
 * the chrome only once the views are recorded and shown. installed_objects copies the recorded
 * members under the chrome-views lock as StrongRefs, so each expected retain count includes one
 * reference held by the test.
 */
#include <gtest/gtest.h>

#include "chrome_test_support.hpp"
#include "macos_chrome/chrome_classes.hpp"
#include "macos_chrome/chrome_target.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::FakeApp;
using testing::FakeWindow;
using testing::StderrCapture;

// The line each successful installation logs, whether or not the page took the ready script.
const std::string kInstalledLine = "harlune-desktop: native titlebar accessory chrome installed\n";

class ChromeInstallTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_chrome_state(); }
  void TearDown() override { testing::reset_chrome_state(); }

  // References of our own to the installed objects, in member order.
  static std::vector<StrongRef> installed_objects() {
    // Empty when nothing is recorded; otherwise controller, accessory view, then the toggle,
    // search and new-chat buttons.
    auto views = lock_chrome_views();
    if (!views.guard->has_value()) return {};
    const ChromeViews& v = **views.guard;
    return {v.controller, v.accessory_view, v.toggle_button, v.search_button, v.new_chat_button};
  }
  // Raw ids in the window's accessory order, for comparing against expected orders.
  static std::vector<id> accessories(const std::shared_ptr<FakeWindow>& window) {
    std::vector<id> controllers;
    for (const StrongRef& c : window_state(window->ns_window.get()).accessory_controllers) controllers.push_back(c.get());
    return controllers;
  }
  // Counts live target instances. The target outlives its record, so this number only grows across
  // installations.
  static long live_targets() { return live_instance_count(*chrome_target_class()); }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

TEST_F(ChromeInstallTest, ReadyScriptText) {
  EXPECT_EQ(kNativeChromeReadyScript,
            "(function(){\n"
            "  window.harluneNativeChrome = true;\n"
            "  try { window.dispatchEvent(new Event(\"harlune:native-chrome-ready\")); } catch(_){}\n"
            "})();");
  // Pins the byte length as well, so any change to the script text fails the test.
  EXPECT_EQ(kNativeChromeReadyScript.size(), 140u);
}

TEST_F(ChromeInstallTest, FirstInstallationShowsThreeButtonsAtTheLeadingEdge) {
  StderrCapture err;
  testing::install(app_);
  EXPECT_EQ(err.take(), kInstalledLine);
  // A first installation sends exactly one script, the ready script.
  EXPECT_EQ(app_->main->scripts, std::vector<std::string>{std::string(kNativeChromeReadyScript)});
  // The app handle is recorded here; clicks on the buttons later reach the page through it.
  EXPECT_TRUE(lock_chrome_app_handle().guard->has_value());

  const std::vector<StrongRef> objects = installed_objects();
  ASSERT_EQ(objects.size(), 5u);
  const id controller = objects[0].get();
  const id view = objects[1].get();
  EXPECT_EQ(accessories(app_->main), std::vector<id>{controller});
  const TitlebarAccessoryObject& accessory = titlebar_accessory_state(controller);
  EXPECT_EQ(accessory.view.get(), view);
  EXPECT_EQ(accessory.layout_attribute, NSLayoutAttributeLeading);
  EXPECT_FALSE(accessory.automatically_adjusts_size);
  EXPECT_EQ(object_getClass(view), *chrome_accessory_view_class());
  // 65 wide, the open-sidebar width, since no sidebar change was stored.
  EXPECT_EQ(view_state(view).frame, NSMakeRect(0, 0, 65, 40));

  // Taken from the first button; the loop then checks that all three share it.
  const id target = button_state(objects[2].get()).target;
  EXPECT_EQ(object_getClass(target), *chrome_target_class());
  for (std::size_t row = 0; row < kChromeButtons.size(); ++row) {
    const id button = objects[2 + row].get();
    SCOPED_TRACE(kChromeButtons[row].tooltip);
    EXPECT_EQ(view_state(view).subviews.at(row).get(), button) << "added in table order";
    EXPECT_EQ(image_state(button_state(button).image.get()).symbol_name, kChromeButtons[row].symbol_name);
    EXPECT_EQ(string_text(button_state(button).tool_tip.get()), kChromeButtons[row].tooltip);
    EXPECT_EQ(button_state(button).action, sel_registerName(kChromeButtons[row].action));
    EXPECT_EQ(button_state(button).target, target) << "one target for the three";
    ASSERT_EQ(view_state(button).cursor_rects.size(), 1u) << "set up when the accessory was shown";
    EXPECT_EQ(cursor_css_name(view_state(button).cursor_rects[0].cursor.get()), "pointer");
    // Three: the record, the accessory view holding it as a subview, and the test's copy.
    EXPECT_EQ(retain_count(button), 3) << "the record, the accessory view and this test";
  }
  EXPECT_EQ(retain_count(controller), 3) << "the record, the window and this test";
  EXPECT_EQ(retain_count(view), 3) << "the record, the controller and this test";
}

TEST_F(ChromeInstallTest, ReinstallRemovesTheEarlierControllerWhereverItStandsAndKeepsOthers) {
  testing::install(app_);
  const std::vector<StrongRef> earlier = installed_objects();
  const id window = app_->main->ns_window.get();
  // Two unrelated controllers, with a second copy of the earlier controller placed between them,
  // so the window lists it twice.
  StrongRef other_first = StrongRef::adopt(msg_send<id>(objc_alloc("NSTitlebarAccessoryViewController"_cls), "init"_sel));
  StrongRef other_second = StrongRef::adopt(msg_send<id>(objc_alloc("NSTitlebarAccessoryViewController"_cls), "init"_sel));
  msg_send<void>(window, "addTitlebarAccessoryViewController:"_sel, other_first.get());
  msg_send<void>(window, "addTitlebarAccessoryViewController:"_sel, earlier[0].get());
  msg_send<void>(window, "addTitlebarAccessoryViewController:"_sel, other_second.get());
  ASSERT_EQ(accessories(app_->main), (std::vector<id>{earlier[0].get(), other_first.get(), earlier[0].get(),
                                                      other_second.get()}));
  std::vector<long> counts_before;
  for (const StrongRef& object : earlier) counts_before.push_back(retain_count(object.get()));
  const long targets_before = live_targets();

  StderrCapture err;
  testing::install(app_);
  EXPECT_EQ(err.take(), kInstalledLine);
  const std::vector<StrongRef> current = installed_objects();
  ASSERT_EQ(current.size(), 5u);
  // Both copies of the earlier controller are gone, the others keep their order, and the new
  // controller comes last.
  EXPECT_EQ(accessories(app_->main), (std::vector<id>{other_first.get(), other_second.get(), current[0].get()}));
  // Three fewer: the record's reference and one for each of its two entries on the window.
  EXPECT_EQ(retain_count(earlier[0].get()), counts_before[0] - 3) << "the record's and both of the window's";
  for (std::size_t i = 1; i < earlier.size(); ++i) {
    EXPECT_EQ(retain_count(earlier[i].get()), counts_before[i] - 1) << "member " << i << ": the record's";
  }
  // One new target, and the earlier one is not freed.
  EXPECT_EQ(live_targets(), targets_before + 1) << "the earlier target lives on";
}

TEST_F(ChromeInstallTest, AfterWindowMainWasMadeAnewNothingIsRemovedFromTheNewWindow) {
  testing::install(app_);
  const auto old_window = app_->main;
  const std::vector<StrongRef> earlier = installed_objects();
  const long controller_count = retain_count(earlier[0].get());
  // Replaces the main window, so the recorded controller now lives on a window that is no longer
  // `main`.
  app_->main = std::make_shared<FakeWindow>();

  testing::install(app_);
  const std::vector<StrongRef> current = installed_objects();
  EXPECT_EQ(accessories(app_->main), std::vector<id>{current[0].get()});
  EXPECT_EQ(accessories(old_window), std::vector<id>{earlier[0].get()}) << "not this installation's window";
  // Only the record's reference was given up; the old window keeps its own.
  EXPECT_EQ(retain_count(earlier[0].get()), controller_count - 1) << "the earlier record was released";
}

TEST_F(ChromeInstallTest, TheStoredTintAndSidebarStateShapeTheNewButtons) {
  struct Case {
    bool dark;
    bool sidebar_open;
    ColorComponents bezel;
    ColorComponents tint;
    double width;
  } cases[] = {
      {false, true, {0.12, 0.13, 0.15, 0.08}, {0.12, 0.13, 0.15, 1.0}, 65},
      {true, false, {1.0, 1.0, 1.0, 0.1}, {1.0, 1.0, 1.0, 1.0}, 98},
  };
  for (const Case& c : cases) {
    // Clears the stored values and any earlier chrome before each case.
    testing::reset_chrome_state();
    {
      // Both values are stored before installation, where the sidebar call would log its "before
      // install" line.
      StderrCapture quiet;
      set_native_chrome_dark(c.dark);
      set_native_chrome_sidebar_open(testing::window_handle(app_->main), c.sidebar_open);
    }
    testing::install(app_);
    const std::vector<StrongRef> objects = installed_objects();
    ASSERT_EQ(objects.size(), 5u);
    // 65 when the sidebar is open and 98 when it is closed, as the stored state says.
    EXPECT_EQ(view_state(objects[1].get()).frame.size.width, c.width);
    EXPECT_EQ(view_state(objects[4].get()).hidden, c.sidebar_open);
    for (std::size_t i = 2; i < 5; ++i) {
      EXPECT_EQ(color_components(button_state(objects[i].get()).bezel_color.get()), c.bezel) << c.dark;
      EXPECT_EQ(color_components(button_state(objects[i].get()).content_tint_color.get()), c.tint) << c.dark;
    }
  }
}

TEST_F(ChromeInstallTest, WithoutTheNativeWindowOneLineAndTheEarlierChromeStays) {
  struct Case {
    std::optional<std::string> error;
    std::string line;
  } cases[] = {
      {"the window is not realized", "harlune-desktop native chrome: ns_window: the window is not realized\n"},
      {std::nullopt, "harlune-desktop native chrome: ns_window was null\n"},
  };
  for (const Case& c : cases) {
    testing::install(app_);
    const std::vector<StrongRef> earlier = installed_objects();
    auto next_app = std::make_shared<FakeApp>();
    // Each case makes ns_window fail in one of two ways, either with an error text or by returning
    // null, and each way logs its own line.
    next_app->main->ns_window_error = c.error;
    next_app->main->ns_window_null = !c.error;
    const long targets_before = live_targets();

    StderrCapture err;
    testing::install(next_app);
    EXPECT_EQ(err.take(), c.line);
    EXPECT_TRUE(next_app->main->scripts.empty()) << "no ready event";
    // The failed installation leaves the earlier record and the earlier window's accessory in
    // place.
    EXPECT_EQ(installed_objects().at(0).get(), earlier[0].get()) << "the earlier chrome is still recorded";
    EXPECT_EQ(accessories(app_->main), std::vector<id>{earlier[0].get()});
    EXPECT_EQ(live_targets(), targets_before) << "nothing was made";
    // Clicks now go through the new handle.
    auto recorded = *lock_chrome_app_handle().guard;
    ASSERT_TRUE(recorded.has_value());
    (void)eval_script(*recorded->main_webview_window(), "probe");
    EXPECT_EQ(next_app->main->scripts, std::vector<std::string>{"probe"});
  }
}

TEST_F(ChromeInstallTest, ThePageHearsOfTheChromeOnlyOnceItIsStored) {
  for (bool page_refuses : {false, true}) {
    testing::reset_chrome_state();
    // The page refusing the script must not change the order in which the installation works or
    // the line it logs.
    app_->main->eval_fails = page_refuses;
    bool stored_and_shown = false;
    // Runs when the ready script is evaluated. It checks that by then the views are recorded and
    // their controller is on the window.
    app_->main->on_eval = [&](const std::string&) {
      auto views = lock_chrome_views();
      ASSERT_TRUE(views.guard->has_value());
      for (const StrongRef& c : window_state(app_->main->ns_window.get()).accessory_controllers) {
        // Over all the window's controllers: true if any of them is the recorded one.
        stored_and_shown |= c.get() == (*views.guard)->controller.get();
      }
    };
    StderrCapture err;
    testing::install(app_);
    EXPECT_EQ(err.take(), kInstalledLine) << "whether or not the page took the script";
    EXPECT_TRUE(stored_and_shown);
    EXPECT_EQ(installed_objects().size(), 5u);
    // Cleared so that no later evaluation calls a callback holding references to this round's
    // locals.
    app_->main->on_eval = nullptr;
  }
}

}  // namespace
}  // namespace harlune::macos_chrome
