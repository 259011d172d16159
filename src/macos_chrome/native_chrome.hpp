#pragma once
// The title-bar chrome as the shell sees it: script evaluation in a page, the
// install after a page load, and the tint and sidebar state the page sets.
// This platform has no title-bar buttons yet, so the state is only kept for them.

#include <string>

#include "base/poison_mutex.hpp"
#include "base/result.hpp"
#include "platform/app.hpp"

namespace harlune::macos_chrome {

// The page's tint (light until it says otherwise) and sidebar state (open at start).
extern PoisonMutex<bool> CHROME_DARK;
extern PoisonMutex<bool> SIDEBAR_OPEN;

// Hands the script to the page of `window`; fails only when it cannot be handed over.
Result<void> eval_script(const platform::WebviewWindow& window, std::string script);

// Main thread. Installs no buttons on this platform.
void install_native_chrome(platform::App app, platform::WebviewWindow window);

// Main-thread jobs; a poisoned lock leaves the stored value as it was.
void set_native_chrome_dark(bool dark);
void set_native_chrome_sidebar_open(platform::WebviewWindow window, bool open);

}  // namespace harlune::macos_chrome
