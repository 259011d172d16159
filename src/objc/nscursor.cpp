// NSCursor: the system cursors the chrome uses.

#include "objc/native_class.hpp"
#include "objc/nscursor.hpp"

namespace harlune::objc {
namespace {

// Shared and never freed; handed out without a reference, as AppKit's are.
id pointing_hand_cursor(id, SEL) {
  static const id cursor = [] {
    id made = objc_alloc(objc_getClass("NSCursor"));
    state_of<CursorObject>(made).css_name = "pointer";
    return made;
  }();
  return cursor;
}

}  // namespace

std::string cursor_css_name(id cursor) { return state_of<CursorObject>(cursor).css_name; }

namespace detail {

void register_nscursor() {
  NativeClassBuilder("NSCursor", "NSObject")
      .storage<CursorObject>()
      .class_method("pointingHandCursor", &pointing_hand_cursor)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
