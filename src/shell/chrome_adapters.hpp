#pragma once
// The title-bar chrome reaches the application framework through these: window
// `main` as the chrome sees it, the application handle it keeps for clicks, and
// the chrome's services taking the framework's own handles.

#include <string>

#include "base/result.hpp"
#include "macos_chrome/chrome_services.hpp"
#include "macos_chrome/chrome_state.hpp"
#include "platform/app.hpp"

namespace harlune {

// `window` with its NSWindow stand-in and its page.
macos_chrome::ChromeWindow chrome_window(platform::WebviewWindow window);
// Finds window `main` of `app` whenever the chrome asks.
macos_chrome::ChromeApp chrome_app(platform::App app);

}  // namespace harlune

namespace harlune::macos_chrome {

Result<void> eval_script(const platform::WebviewWindow& window, std::string script);
// Main thread.
void install_native_chrome(platform::App app, platform::WebviewWindow window);
// Main thread.
void set_native_chrome_sidebar_open(platform::WebviewWindow window, bool open);

}  // namespace harlune::macos_chrome
