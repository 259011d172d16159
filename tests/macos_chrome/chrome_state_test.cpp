/*
 * Checks the shared chrome values a process starts with, where layout_native_chrome places the
 * accessory view and its buttons for an open and a closed sidebar, and the order in which
 * release_chrome_views lets its members go. make_plain_views builds a record that is not in any
 * window, with every button at one off position, so a test sees exactly what layout moved. The
 * layout test writes SIDEBAR_OPEN in this process, so it resets the shared values before and after
 * itself.
 */
#include <gtest/gtest.h>

#include "chrome_test_support.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::reset_chrome_state;

StrongRef make_object(const char* class_name) {
  // The result of init is adopted, so the StrongRef takes over the reference that alloc gave
  // instead of adding one.
  return StrongRef::adopt(msg_send<id>(objc_alloc(objc_getClass(class_name)), "init"_sel));
}

ChromeViews make_plain_views() {
  ChromeViews views(make_object("NSTitlebarAccessoryViewController"), make_object("NSView"),
                    make_object("NSButton"), make_object("NSButton"), make_object("NSButton"));
  for (id button : {views.toggle_button.get(), views.search_button.get(), views.new_chat_button.get()}) {
    // The shared off position shows which buttons layout moves: after the first, open layout, new
    // chat still sits at 11, 7.
    msg_send<void>(button, "setFrame:"_sel, NSMakeRect(11, 7, 28, 28));
  }
  return views;
}

NSRect frame_of(const StrongRef& view) { return msg_send_stret<NSRect>(view.get(), "frame"_sel); }

TEST(ChromeStateTest, AProcessStartsWithAnOpenSidebarLightTintAndNoChrome) {
  testing::expect_in_fresh_process([] {
    auto sidebar = SIDEBAR_OPEN.lock_tolerant();
    auto dark = CHROME_DARK.lock_tolerant();
    auto views = lock_chrome_views();
    auto handle = lock_chrome_app_handle();
    EXPECT_TRUE(*sidebar.guard);
    EXPECT_FALSE(*dark.guard);
    EXPECT_FALSE(views.guard->has_value());
    EXPECT_FALSE(handle.guard->has_value());
    EXPECT_FALSE(sidebar.poisoned || dark.poisoned || views.poisoned || handle.poisoned);
  });
}

TEST(ChromeLayoutTest, OpenAndClosedSidebarPlaceTheButtons) {
  reset_chrome_state();
  ChromeViews views = make_plain_views();
  struct Step {
    const char* what;
    bool sidebar_open;
    NSRect view_frame;
    bool new_chat_hidden;
    NSPoint new_chat_origin;
  } steps[] = {
      {"first layout, open: new chat keeps the origin it was made with", true, NSMakeRect(0, 0, 65, 40), true,
       {11, 7}},
      {"closed", false, NSMakeRect(0, 0, 98, 40), false, {70, 0}},
      {"open again: hidden where it stood", true, NSMakeRect(0, 0, 65, 40), true, {70, 0}},
  };
  // The steps run in order on the same views. Closed, the buttons span 4 to 32, 37 to 65 and 70 to
  // 98, so the view ends at the last shown button's right edge. Open, new chat is hidden and the
  // width stops at 65.
  for (const Step& step : steps) {
    *SIDEBAR_OPEN.lock_tolerant().guard = step.sidebar_open;
    layout_native_chrome(views);
    EXPECT_EQ(frame_of(views.accessory_view), step.view_frame) << step.what;
    EXPECT_EQ(frame_of(views.toggle_button), NSMakeRect(4, 0, 28, 28)) << step.what;
    EXPECT_EQ(frame_of(views.search_button), NSMakeRect(37, 0, 28, 28)) << step.what;
    EXPECT_EQ(frame_of(views.new_chat_button).origin, step.new_chat_origin) << step.what;
    EXPECT_EQ(msg_send<BOOL>(views.new_chat_button.get(), "isHidden"_sel), step.new_chat_hidden) << step.what;
    EXPECT_FALSE(msg_send<BOOL>(views.toggle_button.get(), "isHidden"_sel)) << step.what;
  }
  reset_chrome_state();
}

TEST(ChromeViewsTest, ReleaseGivesEachMemberOneReleaseControllerFirst) {
  ChromeViews views = make_plain_views();
  // Each copy holds a reference of its own, which keeps every member alive after the release so
  // its id can be compared and its count read.
  const std::vector<StrongRef> kept{views.controller, views.accessory_view, views.toggle_button,
                                    views.search_button, views.new_chat_button};
  std::vector<id> released;
  set_release_observer([&](id object) { released.push_back(object); });
  release_chrome_views(std::move(views));
  // An empty observer is set back, so later releases in this process go unrecorded.
  set_release_observer({});

  std::vector<id> in_member_order;
  for (const StrongRef& member : kept) in_member_order.push_back(member.get());
  EXPECT_EQ(released, in_member_order);
  for (const StrongRef& member : kept) EXPECT_EQ(retain_count(member.get()), 1) << "only the test's own is left";
}

}  // namespace
}  // namespace harlune::macos_chrome
