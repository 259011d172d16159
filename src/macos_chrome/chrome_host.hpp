#pragma once
// What the chrome needs of the desktop application framework, and nothing more:
// window `main` (its native window and its page) and an application handle that
// finds window `main` again later. The platform wiring fills these from
// platform::App and platform::WebviewWindow; tests fill them with fakes. Copying
// one is cloning the handle, destroying it releases the handle.

#include <functional>
#include <optional>
#include <string>

#include "base/result.hpp"
#include "objc/runtime.hpp"

namespace harlune::macos_chrome {

// Window `main` together with its webview.
struct ChromeWindow {
  // The window's NSWindow, borrowed; an error with the framework's description, or
  // nil when it has none. Main thread only.
  std::function<Result<objc::id>()> ns_window;
  // Hands a script to the page the webview shows without waiting for it to run;
  // fails when it cannot be handed over (webview or event loop gone).
  std::function<Result<void>(std::string script)> eval_script;
};

// The application handle.
struct ChromeApp {
  // Window `main` when it exists and was built with its one webview, else none.
  std::function<std::optional<ChromeWindow>()> main_webview_window;
};

}  // namespace harlune::macos_chrome
