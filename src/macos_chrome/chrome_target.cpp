/*
 * Registers HarluneNativeChromeTarget, an NSObject subclass whose three action methods take the
 * sender after self and the selector, as their "v@:@" encodings say, and turns each click into a
 * script run in window `main`. The class lives in a static slot, so registration is tried once.
 * Every action ends in dispatch_chrome_action, which copies the recorded application handle out
 * under its lock and makes the framework calls only after letting go of it.
 */
#include "macos_chrome/chrome_target.hpp"

#include "macos_chrome/chrome_objc.hpp"
#include "macos_chrome/chrome_state.hpp"
#include "macos_chrome/runtime_class.hpp"
#include "macos_chrome/bool_text.hpp"

namespace harlune::macos_chrome {

Result<Class> register_chrome_target_class() {
  return register_runtime_class({"HarluneNativeChromeTarget",
                                 "NSObject",
                                 "NSObject",
                                 {
                                     {"toggleSidebar:", reinterpret_cast<objc::IMP>(&on_toggle_sidebar), "v@:@"},
                                     {"openSearch:", reinterpret_cast<objc::IMP>(&on_open_search), "v@:@"},
                                     {"newChat:", reinterpret_cast<objc::IMP>(&on_new_chat), "v@:@"},
                                 }});
}

Result<Class> chrome_target_class() {
  static RuntimeClassSlot slot(&register_chrome_target_class);
  return slot.get();
}

Result<id> make_chrome_target() {
  auto cls = chrome_target_class();
  if (!cls) return std::move(cls).take_error();
  auto target = make_instance(*cls, "NSObject"_cls);
  if (!target) return std::move(target).take_error();
  // The returned id carries the reference that the StrongRef gave up.
  return target->release_ownership();
}

void on_toggle_sidebar(id, SEL, id) {
  bool open = true;
  {
    // A poisoned value is flipped all the same.
    auto sidebar = SIDEBAR_OPEN.lock_tolerant();
    open = !*sidebar.guard;
    *sidebar.guard = open;
  }
  // SIDEBAR_OPEN is let go first because the relayout takes CHROME_VIEWS and then SIDEBAR_OPEN,
  // and the locks are not recursive.
  relayout_native_chrome();
  dispatch_chrome_action("set-sidebar-open", open);
}

void on_open_search(id, SEL, id) { dispatch_chrome_action("open-search", std::nullopt); }

void on_new_chat(id, SEL, id) { dispatch_chrome_action("new-chat", std::nullopt); }

std::string chrome_event_script(std::string_view action, std::optional<bool> sidebar_open) {
  // For ("set-sidebar-open", false) the detail is { action: "set-sidebar-open", open: false };
  // with no value, as for "open-search", it is { action: "open-search" }.
  const std::string open_member = sidebar_open ? std::string(", open: ") + bool_text(*sidebar_open) : "";
  return "(function(){\n"
         "  try {\n"
         "    window.dispatchEvent(new CustomEvent(\"harlune:native-chrome\", { detail: { action: \"" +
         std::string(action) + "\"" + open_member +
         " } }));\n"
         "  } catch (_) {}\n"
         "})();";
}

void dispatch_chrome_action(std::string_view action, std::optional<bool> sidebar_open) {
  std::optional<ChromeApp> app;
  {
    auto handle = lock_chrome_app_handle();
    if (handle.poisoned || !handle.guard->has_value()) return;
    app = **handle.guard;
  }
  std::optional<ChromeWindow> main = app->main_webview_window();
  if (!main) return;
  (void)eval_script(*main, chrome_event_script(action, sidebar_open));
}

Result<void> eval_script(const ChromeWindow& window, std::string script) { return window.eval_script(std::move(script)); }

}  // namespace harlune::macos_chrome
