// The installation of the chrome in the title bar of window `main`.

#include <array>
#include <optional>
#include <string>

#include "macos_chrome/chrome_buttons.hpp"
#include "macos_chrome/chrome_classes.hpp"
#include "macos_chrome/chrome_objc.hpp"
#include "macos_chrome/chrome_services.hpp"
#include "macos_chrome/chrome_state.hpp"
#include "macos_chrome/runtime_class.hpp"
#include "base/stderr_line.hpp"

namespace harlune::macos_chrome {
namespace {

void write_install_failure(const std::string& message) {
  print_stderr_line("harlune-desktop native chrome: " + message);
}

// The two handles the installation consumes; releasing it releases the
// application handle first, then the window's.
struct InstallTask {
  ChromeApp app;
  ChromeWindow window;
  ~InstallTask() {
    app = {};
    window = {};
  }
};

void record_app_handle(const ChromeApp& app) {
  auto handle = lock_chrome_app_handle();
  if (!handle.poisoned) *handle.guard = app;
}

// Takes the installed chrome out of CHROME_VIEWS, removes its controller from every
// place in the window's list and releases it. Another window's chrome is released
// without removing anything.
void take_out_earlier_chrome(id ns_window) {
  auto views = lock_chrome_views();
  if (views.poisoned || !views.guard->has_value()) return;
  ChromeViews earlier = std::move(**views.guard);
  views.guard->reset();
  id controllers = msg_send<id>(ns_window, "titlebarAccessoryViewControllers"_sel);
  const NSUInteger count = msg_send<NSUInteger>(controllers, "count"_sel);
  // Downwards, so a removal never moves an index still to be visited.
  for (NSUInteger i = count; i-- > 0;) {
    if (msg_send<id>(controllers, "objectAtIndex:"_sel, i) == earlier.controller.get()) {
      msg_send<void>(ns_window, "removeTitlebarAccessoryViewControllerAtIndex:"_sel, static_cast<NSInteger>(i));
    }
  }
  release_chrome_views(std::move(earlier));
}

bool read_tint() {
  auto dark = CHROME_DARK.lock_tolerant();
  return !dark.poisoned && *dark.guard;
}

// The three buttons in an accessory view, shown by a new controller at the
// leading edge of the title bar. Not yet laid out.
Result<ChromeViews> make_chrome_views(id target, bool dark) {
  static ChromeButtonStrings strings;  // the installation's own, kept for the process
  std::array<StrongRef, kChromeButtons.size()> buttons;
  for (std::size_t row = 0; row < kChromeButtons.size(); ++row) {
    auto button = make_chrome_button(strings.symbol_name(row), strings.tooltip(row), target,
                                     objc::sel_registerName(kChromeButtons[row].action), dark);
    if (!button) return std::move(button).take_error();
    buttons[row] = std::move(*button);
  }

  auto view_class = chrome_accessory_view_class();
  if (!view_class) return std::move(view_class).take_error();
  auto view = make_instance(*view_class, "NSView"_cls);
  if (!view) return std::move(view).take_error();
  for (const StrongRef& button : buttons) msg_send<void>(view->get(), "addSubview:"_sel, button.get());

  StrongRef controller =
      StrongRef::adopt(msg_send<id>(objc_alloc("NSTitlebarAccessoryViewController"_cls), "init"_sel));
  if (!controller) return fail("could not make an NSTitlebarAccessoryViewController");
  msg_send<void>(controller.get(), "setView:"_sel, view->get());
  msg_send<void>(controller.get(), "setLayoutAttribute:"_sel, objc::NSLayoutAttributeLeading);
  // The view keeps the size the layout gives it.
  msg_send<void>(controller.get(), "setAutomaticallyAdjustsSize:"_sel, NO);

  return ChromeViews(std::move(controller), std::move(*view), std::move(buttons[0]), std::move(buttons[1]),
                     std::move(buttons[2]));
}

// Stores `views`, releasing a record found there; hands them back when the lock is poisoned.
std::optional<ChromeViews> store_chrome_views(ChromeViews views) {
  auto stored = lock_chrome_views();
  if (stored.poisoned) return std::optional<ChromeViews>(std::move(views));
  if (stored.guard->has_value()) release_chrome_views(std::move(**stored.guard));
  stored.guard->emplace(std::move(views));
  return std::nullopt;
}

void install(const InstallTask& task) {
  record_app_handle(task.app);
  auto ns_window = task.window.ns_window();
  if (!ns_window) return write_install_failure("ns_window: " + ns_window.error());
  if (*ns_window == nil) return write_install_failure("ns_window was null");

  take_out_earlier_chrome(*ns_window);
  auto target = make_chrome_target();
  if (!target) return write_install_failure(target.error());
  auto views = make_chrome_views(*target, read_tint());
  if (!views) return write_install_failure(views.error());
  layout_native_chrome(*views);
  msg_send<void>(*ns_window, "addTitlebarAccessoryViewController:"_sel, views->controller.get());
  // The buttons' pointing-hand rectangles are set up anew.
  msg_send<void>(*ns_window, "invalidateCursorRectsForView:"_sel, views->accessory_view.get());

  // Stored before the page hears of it, so a command sent in answer finds the chrome.
  std::optional<ChromeViews> unstored = store_chrome_views(std::move(*views));
  (void)eval_script(task.window, std::string(kNativeChromeReadyScript));
  if (unstored) release_chrome_views(std::move(*unstored));
  print_stderr_line("harlune-desktop: native titlebar accessory chrome installed");
}

}  // namespace

void install_native_chrome(ChromeApp app, ChromeWindow window) {
  objc::AutoreleasePool pool;
  const InstallTask task{std::move(app), std::move(window)};
  install(task);
}

}  // namespace harlune::macos_chrome
