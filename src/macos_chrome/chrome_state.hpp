#pragma once
// The chrome's four process-wide values, the record of an installed chrome, and
// the chrome's geometry for an open or a closed sidebar. Main thread only.
//
// Lock order: CHROME_VIEWS may be held while SIDEBAR_OPEN is taken (the relayout);
// never the other way round, and no other two are held together. The locks are
// not recursive.

#include <optional>

#include "base/poison_mutex.hpp"
#include "macos_chrome/chrome_host.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::macos_chrome {

// The objects of an installed chrome, one owned reference each, never nil.
// Moved, never copied; only release_chrome_views gives the references up.
struct ChromeViews {
  ChromeViews(objc::StrongRef controller, objc::StrongRef accessory_view, objc::StrongRef toggle_button,
              objc::StrongRef search_button, objc::StrongRef new_chat_button)
      : controller(std::move(controller)),
        accessory_view(std::move(accessory_view)),
        toggle_button(std::move(toggle_button)),
        search_button(std::move(search_button)),
        new_chat_button(std::move(new_chat_button)) {}
  ChromeViews(ChromeViews&&) = default;
  ChromeViews& operator=(ChromeViews&&) = default;
  ChromeViews(const ChromeViews&) = delete;
  ChromeViews& operator=(const ChromeViews&) = delete;

  objc::StrongRef controller;       // NSTitlebarAccessoryViewController
  objc::StrongRef accessory_view;   // HarluneChromeAccessoryView, parent of the buttons
  objc::StrongRef toggle_button;    // HarluneChromeButton "sidebar.left"
  objc::StrongRef search_button;    // HarluneChromeButton "magnifyingglass"
  objc::StrongRef new_chat_button;  // HarluneChromeButton "square.and.pencil"
};

// The four values exist from the start of the process and are never destroyed, so
// nothing they hold is torn down while the process exits.

// The application handle of the latest installation; button clicks find window `main` through it.
extern PoisonMutex<std::optional<ChromeApp>>& CHROME_APP_HANDLE;
// The page's sidebar state; open at start.
extern PoisonMutex<bool>& SIDEBAR_OPEN;
// The page's tint; light at start.
extern PoisonMutex<bool>& CHROME_DARK;
// The installed chrome, if any.
extern PoisonMutex<std::optional<ChromeViews>>& CHROME_VIEWS;

using ChromeViewsLock = PoisonMutex<std::optional<ChromeViews>>::TolerantGuard;
using ChromeAppHandleLock = PoisonMutex<std::optional<ChromeApp>>::TolerantGuard;

ChromeViewsLock lock_chrome_views();
ChromeAppHandleLock lock_chrome_app_handle();

// Releases the five references in member order, controller first. Does not take
// the controller out of its window.
void release_chrome_views(ChromeViews views);

// Sizes the accessory view and places the buttons for the sidebar state; a poisoned
// SIDEBAR_OPEN counts as open. Takes SIDEBAR_OPEN itself: call without holding it.
void layout_native_chrome(const ChromeViews& views);

// Lays the installed chrome out again, if there is one. Call holding neither lock.
void relayout_native_chrome();

}  // namespace harlune::macos_chrome
