// The tint and sidebar changes the page reports.

#include <cstdio>
#include <string>

#include "macos_chrome/chrome_buttons.hpp"
#include "macos_chrome/chrome_objc.hpp"
#include "macos_chrome/chrome_services.hpp"
#include "macos_chrome/chrome_state.hpp"
#include "base/stderr_line.hpp"
#include "macos_chrome/bool_text.hpp"

namespace harlune::macos_chrome {
namespace {

// False, storing nothing, when the value is poisoned; the lock is free on return.
bool store_unless_poisoned(PoisonMutex<bool>& value, bool flag) {
  auto stored = value.lock_tolerant();
  if (stored.poisoned) return false;
  *stored.guard = flag;
  return true;
}

}  // namespace

void set_native_chrome_dark(bool dark) {
  if (!store_unless_poisoned(CHROME_DARK, dark)) {
    print_stderr_line("harlune-desktop native chrome tint: CHROME_DARK mutex poisoned");
    return;
  }
  objc::AutoreleasePool pool;
  auto views = lock_chrome_views();
  if (views.poisoned || !views.guard->has_value()) return;
  static ChromeButtonStrings strings;  // the tint change's own, kept for the process
  const ChromeViews& installed = **views.guard;
  // The bezel keeps the tint of the installation; only the symbols change.
  const id buttons[] = {installed.toggle_button.get(), installed.search_button.get(),
                        installed.new_chat_button.get()};
  for (std::size_t row = 0; row < kChromeButtons.size(); ++row) {
    apply_chrome_symbol(buttons[row], strings.symbol_name(row), strings.tooltip(row), dark);
  }
  print_stderr_line(std::string("harlune-desktop: native chrome tint dark=") + bool_text(dark));
  (void)std::fflush(stderr);
}

void set_native_chrome_sidebar_open(ChromeWindow, bool open) {
  const std::string state = bool_text(open);
  if (!store_unless_poisoned(SIDEBAR_OPEN, open)) {
    print_stderr_line("harlune-desktop native chrome reposition: SIDEBAR_OPEN mutex poisoned");
    return;
  }
  bool installed = false;
  {
    auto views = lock_chrome_views();
    installed = !views.poisoned && views.guard->has_value();
  }
  if (!installed) {
    print_stderr_line("harlune-desktop native chrome: set_sidebar_open(" + state + ") before install");
    return;
  }
  relayout_native_chrome();
  print_stderr_line("harlune-desktop native chrome: set_sidebar_open(" + state + ") applied");
}

}  // namespace harlune::macos_chrome
