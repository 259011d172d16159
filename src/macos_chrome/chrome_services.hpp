#pragma once
// The chrome's services to the rest of the shell: script evaluation in a page, the
// installation after a finished page load, and the tint and sidebar changes the
// page reports. Each takes its framework handles through chrome_host.hpp.

#include <string_view>

#include "macos_chrome/chrome_host.hpp"
#include "macos_chrome/chrome_target.hpp"

namespace harlune::macos_chrome {

// Sets window.harluneNativeChrome and dispatches "harlune:native-chrome-ready".
inline constexpr std::string_view kNativeChromeReadyScript =
    "(function(){\n"
    "  window.harluneNativeChrome = true;\n"
    "  try { window.dispatchEvent(new Event(\"harlune:native-chrome-ready\")); } catch(_){}\n"
    "})();";

// Main thread. Records `app` for later clicks, replaces the chrome in the title bar
// of window `main` with a new one laid out from the current tint and sidebar state,
// then tells the page. Consumes both handles. Writes one line on standard error:
// the install line, or why nothing was installed.
void install_native_chrome(ChromeApp app, ChromeWindow window);

// Main thread. Stores the page's tint and redraws the installed buttons' symbols in it.
void set_native_chrome_dark(bool dark);

// Main thread. Stores the page's sidebar state and lays the installed chrome out for
// it. `window` (window `main`) is only held until the call ends.
void set_native_chrome_sidebar_open(ChromeWindow window, bool open);

}  // namespace harlune::macos_chrome
