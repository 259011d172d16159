// NSView: geometry, visibility, the view tree and cursor rectangles.

#include <algorithm>

#include "objc/foundation.hpp"
#include "objc/native_class.hpp"
#include "objc/nsview.hpp"

namespace harlune::objc {

// A child may outlive this view when something else retains it, so its back pointer and its tree's
// window are cleared here. The body runs before the subviews vector is destroyed, so the children
// are detached before their references are released.
ViewObject::~ViewObject() {
  for (const StrongRef& subview : subviews) {
    auto& child = state_of<ViewObject>(subview.get());
    child.superview = nil;
    detail::attach_view_tree(subview.get(), nil);
  }
}

// Does nothing for a view that is not in a window, because notify_window_changed ignores nil.
void ViewObject::changed() { detail::notify_window_changed(window); }

namespace {

ViewObject& view(id self) { return state_of<ViewObject>(self); }

id init_with_frame(id self, SEL, NSRect frame) {
  // Stores the frame only; unlike the setters, this does not notify a window.
  view(self).frame = frame;
  return self;
}

// AppKit's -init is -initWithFrame: with an empty frame, sent so subclasses see it.
id init(id self, SEL) {
  static const SEL init_with_frame_sel = sel_registerName("initWithFrame:");
  // Sent as a message so that a subclass override of initWithFrame: runs.
  return msg_send<id>(self, init_with_frame_sel, NSZeroRect);
}

void set_frame_origin(id self, SEL, NSPoint origin) {
  view(self).frame.origin = origin;
  view(self).changed();
}

void set_frame_size(id self, SEL, NSSize size) {
  view(self).frame.size = size;
  view(self).changed();
}

// The bounds origin is always (0, 0); only the size follows the frame.
NSRect bounds(id self, SEL) { return NSRect{{0.0, 0.0}, view(self).frame.size}; }

bool is_flipped(id, SEL) { return false; }

// Returns an autoreleased snapshot; later addSubview: or removeFromSuperview calls do not change
// it.
id subviews(id self, SEL) {
  std::vector<id> items;
  for (const StrongRef& subview : view(self).subviews) items.push_back(subview.get());
  return detail::make_array(items);
}

// Walks up from of_view through each superview. add_subview passes the prospective child as
// `candidate`, which catches both adding a view to itself and adding an ancestor below its own
// descendant.
bool is_same_or_ancestor(id candidate, id of_view) {
  for (id v = of_view; v != nil; v = view(v).superview) {
    if (v == candidate) return true;
  }
  return false;
}

// Takes `self` out of its superview's list, handing the superview's reference to the caller.
StrongRef detach_from_superview(id self) {
  auto& child = view(self);
  // Precondition: the view has a superview that lists it, because the find_if result is
  // dereferenced unchecked.
  auto& siblings = view(child.superview).subviews;
  auto found = std::find_if(siblings.begin(), siblings.end(), [&](const StrongRef& s) { return s.get() == self; });
  // The reference is moved out before erase(), so the view stays alive for the caller even when
  // its superview held the only reference.
  StrongRef reference = std::move(*found);
  siblings.erase(found);
  // The window is captured before attach_view_tree clears it, so the old window still hears of the
  // removal.
  const id old_window = child.window;
  child.superview = nil;
  detail::attach_view_tree(self, nil);
  detail::notify_window_changed(old_window);
  return reference;
}

void add_subview(id self, SEL, id subview) {
  if (subview == nil) return;
  if (is_same_or_ancestor(subview, self)) {
    detail::fatal("-[NSView addSubview:]: a view cannot become a subview of itself or of a view below it");
  }
  // The reference is taken before detaching, so moving a view from A to B keeps it alive even when
  // A held the only reference.
  StrongRef reference(subview);
  // Detaching notifies the old window, and below, the new parent's window is notified too.
  if (view(subview).superview != nil) detach_from_superview(subview);
  auto& parent = view(self);
  parent.subviews.push_back(std::move(reference));
  view(subview).superview = self;
  // The whole subtree takes the parent's window, which is nil when the parent is not in a window.
  detail::attach_view_tree(subview, parent.window);
  parent.changed();
}

void remove_from_superview(id self, SEL) {
  if (view(self).superview == nil) return;
  // `dropped` is released at the end of the function, after the tree is detached and the window
  // has been told, so a resulting dealloc sees a finished removal.
  StrongRef dropped = detach_from_superview(self);
}

id superview(id self, SEL) { return view(self).superview; }
id window(id self, SEL) { return view(self).window; }

// No constraints here: layout only settles the request.
void layout(id self, SEL) { view(self).needs_layout = false; }

void add_cursor_rect(id self, SEL, NSRect rect, id cursor) {
  // Rectangles are appended with no de-duplication, and each one retains its cursor.
  view(self).cursor_rects.push_back(CursorRect{rect, StrongRef(cursor)});
  view(self).changed();
}

// Empty here; a subclass overrides it to add its rectangles, and invalidateCursorRectsForView:
// calls it right after discardCursorRects.
void reset_cursor_rects(id, SEL) {}

void discard_cursor_rects(id self, SEL) {
  // Released after the list is empty, so a dealloc cannot see a half-cleared list.
  auto discarded = std::move(view(self).cursor_rects);
  // A moved-from vector is valid but unspecified, so clear() makes it certainly empty.
  view(self).cursor_rects.clear();
  view(self).changed();
}

}  // namespace

const ViewObject& view_state(id view_object) { return state_of<ViewObject>(view_object); }

namespace detail {

// Recurses depth-first through the subviews; a nil view is ignored so callers can pass an absent
// accessory view.
void attach_view_tree(id view_object, id window_object) {
  if (view_object == nil) return;
  auto& v = view(view_object);
  v.window = window_object;
  for (const StrongRef& subview : v.subviews) attach_view_tree(subview.get(), window_object);
}

void register_nsview() {
  NativeClassBuilder("NSView", "NSObject")
      .storage<ViewObject>()
      .method("initWithFrame:", &init_with_frame)
      .method("init", &init)
      .method("frame", &get_property<&ViewObject::frame>)
      .method("setFrame:", &set_property<&ViewObject::frame>)
      .method("setFrameOrigin:", &set_frame_origin)
      .method("setFrameSize:", &set_frame_size)
      .method("bounds", &bounds)
      .method("isFlipped", &is_flipped)
      .method("isHidden", &get_property<&ViewObject::hidden>)
      .method("setHidden:", &set_property<&ViewObject::hidden>)
      .method("toolTip", &get_property<&ViewObject::tool_tip>)
      .method("setToolTip:", &set_property<&ViewObject::tool_tip>)
      .method("subviews", &subviews)
      .method("addSubview:", &add_subview)
      .method("removeFromSuperview", &remove_from_superview)
      .method("superview", &superview)
      .method("window", &window)
      .method("layout", &layout)
      .method("needsLayout", &get_property<&ViewObject::needs_layout>)
      .method("setNeedsLayout:", &set_property<&ViewObject::needs_layout>)
      .method("addCursorRect:cursor:", &add_cursor_rect)
      .method("resetCursorRects", &reset_cursor_rects)
      .method("discardCursorRects", &discard_cursor_rects)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
