/*
 * Checks set_native_chrome_dark and set_native_chrome_sidebar_open before and after the chrome is
 * installed. Before installation each call only stores its value in CHROME_DARK or SIDEBAR_OPEN,
 * and the sidebar call logs that it came too early. The stored value then shapes the installation.
 * After installation the tint call redraws only the symbol colours, the sidebar call only
 * relayouts, each logs one line, and neither sends the page a script. The fixture resets the
 * global chrome state before and after every test, so stored values do not carry over.
 */
#include <gtest/gtest.h>

#include "chrome_test_support.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::FakeApp;
using testing::StderrCapture;

// The symbol tints that kTints in chrome_buttons_test also expects for light and dark pages.
constexpr ColorComponents kLightInk{0.12, 0.13, 0.15, 1.0};
constexpr ColorComponents kDarkInk{1.0, 1.0, 1.0, 1.0};

class ChromeChangeTest : public ::testing::Test {
 protected:
  void SetUp() override { testing::reset_chrome_state(); }
  void TearDown() override { testing::reset_chrome_state(); }

  void install_quietly() {
    StderrCapture quiet;
    testing::install(app_);
    // Installation sends the ready script; clearing it leaves `scripts` to show only what later
    // calls send.
    app_->main->scripts.clear();
  }
  // Table order: toggle, search, new chat. Index 2, new chat, is the one hidden while the sidebar
  // is open.
  static std::vector<id> buttons() {
    auto views = lock_chrome_views();
    const ChromeViews& v = **views.guard;
    // The raw ids stay valid after the lock is released because the recorded views keep their
    // references.
    return {v.toggle_button.get(), v.search_button.get(), v.new_chat_button.get()};
  }
  static id accessory_view() { return (*lock_chrome_views().guard)->accessory_view.get(); }
  void set_sidebar_open(bool open) { set_native_chrome_sidebar_open(testing::window_handle(app_->main), open); }

  std::shared_ptr<FakeApp> app_ = std::make_shared<FakeApp>();
};

TEST_F(ChromeChangeTest, TintBeforeInstallIsOnlyStoredAndAfterItRedrawsTheSymbols) {
  {
    StderrCapture err;
    // Before installation a tint change stores the value and logs nothing.
    set_native_chrome_dark(true);
    EXPECT_EQ(err.take(), "");
    EXPECT_TRUE(*CHROME_DARK.lock_tolerant().guard);
    // Restores light so that the installation below builds light bezels.
    set_native_chrome_dark(false);
  }
  install_quietly();
  // Recorded so that each tint step can show that it did not lay the view out again.
  const NSRect view_frame = view_state(accessory_view()).frame;
  struct Step {
    bool dark;
    ColorComponents tint;
  } steps[] = {{true, kDarkInk}, {true, kDarkInk}, {false, kLightInk}};
  for (const Step& step : steps) {
    StderrCapture err;
    set_native_chrome_dark(step.dark);
    EXPECT_EQ(err.take(), std::string("harlune-desktop: native chrome tint dark=") + (step.dark ? "true" : "false") + "\n");
    EXPECT_EQ(*CHROME_DARK.lock_tolerant().guard, step.dark);
    for (id button : buttons()) {
      EXPECT_EQ(color_components(button_state(button).content_tint_color.get()), step.tint);
      // 0.08 is the light bezel alpha from the installation; retinting leaves the bezel alone.
      EXPECT_EQ(color_components(button_state(button).bezel_color.get()).alpha, 0.08) << "the install's bezel";
    }
    // The new-chat button is hidden at installation here, with no sidebar change stored, and a
    // redraw keeps it hidden.
    EXPECT_TRUE(view_state(buttons()[2]).hidden) << "redrawn while hidden, still hidden";
    EXPECT_EQ(view_state(accessory_view()).frame, view_frame) << "no relayout";
  }
  EXPECT_TRUE(app_->main->scripts.empty()) << "the page hears nothing back";

  // Stored before reinstalling, so the new buttons get the dark bezel alpha of 0.1.
  set_native_chrome_dark(true);
  install_quietly();
  for (id button : buttons()) {
    EXPECT_EQ(color_components(button_state(button).bezel_color.get()).alpha, 0.1) << "the next install's bezel is dark";
  }
}

TEST_F(ChromeChangeTest, SidebarBeforeInstallIsOnlyStoredAndAfterItLaysTheChromeOut) {
  {
    StderrCapture err;
    // Before installation the call logs a line and only stores `false`.
    set_sidebar_open(false);
    EXPECT_EQ(err.take(), "harlune-desktop native chrome: set_sidebar_open(false) before install\n");
    EXPECT_FALSE(*SIDEBAR_OPEN.lock_tolerant().guard);
  }
  install_quietly();
  // The stored closed sidebar shows the new-chat button from the start.
  EXPECT_FALSE(view_state(buttons()[2]).hidden) << "the installation laid out the stored state";
  const ColorComponents tint_before = color_components(button_state(buttons()[0]).content_tint_color.get());

  struct Step {
    bool open;
    double width;
  } steps[] = {{true, 65}, {true, 65}, {false, 98}};
  for (const Step& step : steps) {
    StderrCapture err;
    set_sidebar_open(step.open);
    EXPECT_EQ(err.take(), std::string("harlune-desktop native chrome: set_sidebar_open(") +
                              (step.open ? "true" : "false") + ") applied\n");
    EXPECT_EQ(*SIDEBAR_OPEN.lock_tolerant().guard, step.open);
    EXPECT_EQ(view_state(accessory_view()).frame.size.width, step.width);
    EXPECT_EQ(view_state(buttons()[2]).hidden, step.open);
  }
  EXPECT_TRUE(app_->main->scripts.empty()) << "no event for a change the page asked for";
  // Sidebar changes leave the symbol tint untouched.
  EXPECT_EQ(color_components(button_state(buttons()[0]).content_tint_color.get()), tint_before);
}

}  // namespace
}  // namespace harlune::macos_chrome
