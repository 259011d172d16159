#pragma once
// The chrome's view classes: HarluneChromeAccessoryView, the NSView that holds the
// buttons, and HarluneChromeButton, an NSButton with the pointing-hand cursor over
// its whole area. Each is registered once per process, on first request.

#include "base/result.hpp"
#include "objc/runtime.hpp"

namespace harlune::macos_chrome {

// The registered class, or why it could not be registered (for good).
Result<objc::Class> chrome_accessory_view_class();
Result<objc::Class> chrome_button_class();

// The registrations themselves; only the once-only slots run them.
Result<objc::Class> register_chrome_accessory_view_class();
Result<objc::Class> register_chrome_button_class();

// The methods the two classes add.
void accessory_view_layout(objc::id self, objc::SEL sel);
void chrome_button_reset_cursor_rects(objc::id self, objc::SEL sel);

}  // namespace harlune::macos_chrome
