/*
 * Wraps the framework's window and application handles in the chrome's callback types. It also
 * gives the chrome's services overloads that take those handles directly and convert them first.
 */
#include "shell/chrome_adapters.hpp"

#include <utility>

#include "shell/main_window.hpp"

namespace harlune {

// Each callback holds its own copy of the handle, so the ChromeWindow outlives the caller's
// `window` and reaches the window as it is at each call.
macos_chrome::ChromeWindow chrome_window(platform::WebviewWindow window) {
  return macos_chrome::ChromeWindow{
      .ns_window = [window] { return window.ns_window(); },
      .eval_script = [window](std::string script) { return window.eval_script(std::move(script)); },
  };
}

macos_chrome::ChromeApp chrome_app(platform::App app) {
  return macos_chrome::ChromeApp{
      .main_webview_window = [app = std::move(app)]() -> std::optional<macos_chrome::ChromeWindow> {
        auto main = main_webview_window(app);
        if (!main) return std::nullopt;
        return chrome_window(std::move(*main));
      },
  };
}

}  // namespace harlune

namespace harlune::macos_chrome {

Result<void> eval_script(const platform::WebviewWindow& window, std::string script) {
  return eval_script(chrome_window(window), std::move(script));
}

void install_native_chrome(platform::App app, platform::WebviewWindow window) {
  install_native_chrome(chrome_app(std::move(app)), chrome_window(std::move(window)));
}

void set_native_chrome_sidebar_open(platform::WebviewWindow window, bool open) {
  set_native_chrome_sidebar_open(chrome_window(std::move(window)), open);
}

}  // namespace harlune::macos_chrome
