/*
 * Keeps the page's tint and sidebar state and does nothing else: installing is empty and
 * eval_script only forwards to the window. store takes flag.lock and writes only when that guard
 * is granted.
 */
#include "macos_chrome/native_chrome.hpp"

#include <utility>

namespace harlune::macos_chrome {

PoisonMutex<bool> CHROME_DARK{false};
PoisonMutex<bool> SIDEBAR_OPEN{true};

namespace {

void store(PoisonMutex<bool>& flag, bool value) {
  auto guard = flag.lock("poisoned");
  if (guard) **guard = value;
}

}  // namespace

Result<void> eval_script(const platform::WebviewWindow& window, std::string script) {
  return window.eval_script(std::move(script));
}

void install_native_chrome(platform::App, platform::WebviewWindow) {}

void set_native_chrome_dark(bool dark) { store(CHROME_DARK, dark); }

void set_native_chrome_sidebar_open(platform::WebviewWindow, bool open) { store(SIDEBAR_OPEN, open); }

}  // namespace harlune::macos_chrome
