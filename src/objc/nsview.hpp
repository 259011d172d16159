#pragma once
// NSView: frames in the superview's coordinates, not flipped (y 0 is the bottom
// edge), subviews retained by their superview, cursor rectangles.

#include <vector>

#include "objc/geometry.hpp"
#include "objc/native_object.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::objc {

struct CursorRect {
  NSRect rect;        // in the view's own coordinates
  StrongRef cursor;   // kept until the rectangles are discarded
};

struct ViewObject : NativeObject {
  static constexpr const char* kind = "NSView";
  NSRect frame;
  bool hidden = false;
  bool needs_layout = false;
  std::vector<StrongRef> subviews;  // back to front
  id superview = nil;               // not retained
  id window = nil;                  // the NSWindow showing this view, not retained
  StrongRef tool_tip;
  std::vector<CursorRect> cursor_rects;

  ~ViewObject() override;
  void changed() override;
};

const ViewObject& view_state(id view);

namespace detail {
// Records `window` (or nil) as the window of `view` and of every view below it.
void attach_view_tree(id view, id window);
// Tells the window's listener that something it shows changed.
void notify_window_changed(id window);
}  // namespace detail

}  // namespace harlune::objc
