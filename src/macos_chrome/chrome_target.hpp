#pragma once
// The target of the buttons' actions, HarluneNativeChromeTarget, and how a click
// reaches the page in window `main` as the DOM event "harlune:native-chrome".

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "macos_chrome/chrome_host.hpp"
#include "objc/runtime.hpp"

namespace harlune::macos_chrome {

// The registered class, or why it could not be registered (for good).
Result<objc::Class> chrome_target_class();
// Only the class's once-only slot runs it.
Result<objc::Class> register_chrome_target_class();

// A new target. It is never released: it lives as long as the process, so it
// outlives every button that names it (buttons do not retain their target).
Result<objc::id> make_chrome_target();

// The action methods. The toggle flips SIDEBAR_OPEN and lays the chrome out again
// before it tells the page.
void on_toggle_sidebar(objc::id self, objc::SEL sel, objc::id sender);
void on_open_search(objc::id self, objc::SEL sel, objc::id sender);
void on_new_chat(objc::id self, objc::SEL sel, objc::id sender);

// The script that dispatches "harlune:native-chrome" with { action, open? } on window.
std::string chrome_event_script(std::string_view action, std::optional<bool> sidebar_open);

// Sends the event to window `main`, found through CHROME_APP_HANDLE; does nothing,
// silently, when no handle is recorded, its lock is poisoned or there is no window `main`.
void dispatch_chrome_action(std::string_view action, std::optional<bool> sidebar_open);

// Hands `script` to the page that `window` shows; runs on the caller's thread and
// does not wait for the script.
Result<void> eval_script(const ChromeWindow& window, std::string script);

}  // namespace harlune::macos_chrome
