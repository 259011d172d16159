#pragma once
// The chrome's three title-bar buttons: their table, how one is made, and its
// symbol image in the tint for a dark or a light page. Main thread only, inside
// an autorelease pool (the convenience constructors hand out autoreleased objects).

#include <array>
#include <cstddef>

#include "base/result.hpp"
#include "objc/nscolor.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::macos_chrome {

struct ChromeButtonRow {
  const char* symbol_name;  // system symbol
  const char* tooltip;      // also the accessibility description of its image
  const char* action;       // selector sent to the target on a click
};

// In install order; ChromeViews keeps them as toggle_button, search_button, new_chat_button.
inline constexpr std::array<ChromeButtonRow, 3> kChromeButtons{{
    {"sidebar.left", "Toggle sidebar", "toggleSidebar:"},
    {"magnifyingglass", "Search", "openSearch:"},
    {"square.and.pencil", "New chat", "newChat:"},
}};

// The table's texts as NSStrings, each made from its UTF-8 bytes at first use and
// then kept, with its one reference, until the process ends.
class ChromeButtonStrings {
 public:
  objc::id symbol_name(std::size_t row);
  objc::id tooltip(std::size_t row);

 private:
  std::array<objc::id, kChromeButtons.size()> symbol_names_{};
  std::array<objc::id, kChromeButtons.size()> tooltips_{};
};

// The symbols' tint (opaque) and the hover bezel (the same ink, faint).
objc::ColorComponents symbol_tint(bool dark);
objc::ColorComponents bezel_color(bool dark);

// Gives `button` the symbol image, drawn non-template in the tint, with a 13-point
// regular configuration whose palette is the tint. Borrows everything it is given
// and keeps no reference of its own. A symbol the system does not know is a broken
// invariant: it writes why on standard error and leaves the button as it was.
void apply_chrome_symbol(objc::id button, objc::id symbol_name, objc::id accessibility_description, bool dark);

// A new HarluneChromeButton, 28 x 28, sending `action` to `target` (not retained)
// and drawing its bezel only while the pointer is inside. Fails only when its class
// cannot be registered or an instance cannot be made.
Result<objc::StrongRef> make_chrome_button(objc::id symbol_name, objc::id tooltip, objc::id target,
                                           objc::SEL action, bool dark);

}  // namespace harlune::macos_chrome
