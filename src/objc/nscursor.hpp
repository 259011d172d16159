#pragma once
// NSCursor: the system cursors, one shared object each for the life of the process.

#include <string>

#include "objc/native_object.hpp"

namespace harlune::objc {

struct CursorObject : NativeObject {
  static constexpr const char* kind = "NSCursor";
  std::string css_name;  // the CSS / freedesktop cursor name that shows it
};

// The CSS cursor name of an NSCursor, e.g. "pointer" for the pointing hand.
std::string cursor_css_name(id cursor);

}  // namespace harlune::objc
