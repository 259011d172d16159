/*
 * Holds the chrome's process-wide state and the layout that reads it. The lock helpers hand out
 * tolerant guards, which callers check for poisoning before using the guarded value.
 * relayout_native_chrome holds CHROME_VIEWS while layout_native_chrome briefly takes SIDEBAR_OPEN,
 * which is the one nesting the lock order allows.
 */
#include "macos_chrome/chrome_state.hpp"

#include "macos_chrome/chrome_objc.hpp"

namespace harlune::macos_chrome {

PoisonMutex<std::optional<ChromeApp>>& CHROME_APP_HANDLE = *new PoisonMutex<std::optional<ChromeApp>>();
PoisonMutex<bool>& SIDEBAR_OPEN = *new PoisonMutex<bool>(true);
PoisonMutex<bool>& CHROME_DARK = *new PoisonMutex<bool>(false);
PoisonMutex<std::optional<ChromeViews>>& CHROME_VIEWS = *new PoisonMutex<std::optional<ChromeViews>>();

namespace {

// Points, in the accessory view's own (unflipped) coordinates. The 28-point buttons
// stand 5 points apart, and the view ends at the last visible button.
constexpr CGFloat kViewHeight = 40.0;
// Worked from the 28-point buttons: the toggle spans 4 to 32, and 32 + 5 = 37 starts search.
// Search ends at 37 + 28 = 65, which closes the view when new chat is hidden. New chat starts at
// 65 + 5 = 70 and ends at 70 + 28 = 98.
constexpr CGFloat kOpenWidth = 65.0;
constexpr CGFloat kClosedWidth = 98.0;
constexpr NSPoint kToggleOrigin{4.0, 0.0};
constexpr NSPoint kSearchOrigin{37.0, 0.0};
constexpr NSPoint kNewChatOrigin{70.0, 0.0};

}  // namespace

ChromeViewsLock lock_chrome_views() { return CHROME_VIEWS.lock_tolerant(); }

ChromeAppHandleLock lock_chrome_app_handle() { return CHROME_APP_HANDLE.lock_tolerant(); }

void release_chrome_views(ChromeViews views) {
  // Each StrongRef gives up its reference through release_ownership, and objc_release then drops
  // that reference; the emptied members are left for the destructor of `views`.
  for (StrongRef* member : {&views.controller, &views.accessory_view, &views.toggle_button, &views.search_button,
                            &views.new_chat_button}) {
    objc_release(member->release_ownership());
  }
}

void layout_native_chrome(const ChromeViews& views) {
  bool open = true;
  {
    auto sidebar = SIDEBAR_OPEN.lock_tolerant();
    if (!sidebar.poisoned) open = *sidebar.guard;
  }
  const CGFloat width = open ? kOpenWidth : kClosedWidth;
  msg_send<void>(views.new_chat_button.get(), "setHidden:"_sel, open ? YES : NO);
  msg_send<void>(views.accessory_view.get(), "setFrame:"_sel, NSRect{{0.0, 0.0}, {width, kViewHeight}});
  msg_send<void>(views.toggle_button.get(), "setFrameOrigin:"_sel, kToggleOrigin);
  msg_send<void>(views.search_button.get(), "setFrameOrigin:"_sel, kSearchOrigin);
  // While hidden the new-chat button keeps whatever origin it has.
  if (!open) msg_send<void>(views.new_chat_button.get(), "setFrameOrigin:"_sel, kNewChatOrigin);
}

void relayout_native_chrome() {
  auto views = lock_chrome_views();
  if (!views.poisoned && views.guard->has_value()) layout_native_chrome(**views.guard);
}

}  // namespace harlune::macos_chrome
