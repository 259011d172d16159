/*
 * Defines and lazily registers two runtime subclasses. One is an NSView whose layout only calls
 * NSView's own. The other is an NSButton whose cursor rectangle is a pointing hand over its whole
 * bounds.
 */
#include "macos_chrome/chrome_classes.hpp"

#include "macos_chrome/chrome_objc.hpp"
#include "macos_chrome/runtime_class.hpp"

namespace harlune::macos_chrome {

// Forwards to the superclass, so the subclass lays out as a plain NSView.
void accessory_view_layout(id self, SEL) { msg_send_super<void>("NSView"_cls, self, "layout"_sel); }

// Replaces NSButton's rectangles with one: the whole bounds, pointing hand.
void chrome_button_reset_cursor_rects(id self, SEL) {
  const NSRect bounds = msg_send_stret<NSRect>(self, "bounds"_sel);
  StrongRef cursor = retained(msg_send<id>("NSCursor"_cls, "pointingHandCursor"_sel));
  msg_send<void>(self, "addCursorRect:cursor:"_sel, bounds, cursor.get());
}

Result<Class> register_chrome_accessory_view_class() {
  // "v@:" encodes a void method that takes self and the selector.
  return register_runtime_class(
      {"HarluneChromeAccessoryView", "NSView", nullptr,
       {{"layout", reinterpret_cast<objc::IMP>(&accessory_view_layout), "v@:"}}});
}

Result<Class> register_chrome_button_class() {
  return register_runtime_class(
      {"HarluneChromeButton", "NSButton", nullptr,
       {{"resetCursorRects", reinterpret_cast<objc::IMP>(&chrome_button_reset_cursor_rects), "v@:"}}});
}

Result<Class> chrome_accessory_view_class() {
  // A function-local static, so the slot is built once, on the first call.
  static RuntimeClassSlot slot(&register_chrome_accessory_view_class);
  return slot.get();
}

Result<Class> chrome_button_class() {
  static RuntimeClassSlot slot(&register_chrome_button_class);
  return slot.get();
}

}  // namespace harlune::macos_chrome
