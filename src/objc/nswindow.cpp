// NSWindow's titlebar accessories and cursor rectangles, and the accessory controller.

#include <algorithm>

#include "objc/foundation.hpp"
#include "objc/native_class.hpp"
#include "objc/nsview.hpp"
#include "objc/nswindow.hpp"

namespace harlune::objc {

// Does nothing while the controller is not added to a window.
void TitlebarAccessoryObject::changed() { detail::notify_window_changed(window); }

// Controllers and their views may outlive the window, so their window pointers are cleared before
// the references are released.
WindowObject::~WindowObject() {
  for (const StrongRef& controller : accessory_controllers) {
    auto& accessory = state_of<TitlebarAccessoryObject>(controller.get());
    accessory.window = nil;
    detail::attach_view_tree(accessory.view.get(), nil);
  }
}

void WindowObject::changed() {
  // The listener receives the storage itself; with no listener set, changes go unreported.
  if (listener) listener(this);
}

namespace {

WindowObject& window_of(id self) { return state_of<WindowObject>(self); }
TitlebarAccessoryObject& accessory_of(id controller) { return state_of<TitlebarAccessoryObject>(controller); }

void set_view(id self, SEL, id view) {
  auto& accessory = accessory_of(self);
  // std::exchange keeps the old view alive until the function ends, after its tree has been
  // detached.
  StrongRef previous = std::exchange(accessory.view, StrongRef(view));
  // Outside a window, neither view tree is touched; the new view's tree picks up the window when
  // the controller is added.
  if (accessory.window != nil) {
    detail::attach_view_tree(previous.get(), nil);
    detail::attach_view_tree(view, accessory.window);
  }
  accessory.changed();
}

// An autoreleased snapshot of the current list.
id titlebar_accessory_view_controllers(id self, SEL) {
  std::vector<id> items;
  for (const StrongRef& controller : window_of(self).accessory_controllers) items.push_back(controller.get());
  return detail::make_array(items);
}

// nil is ignored, but the same controller can be added twice and is then listed twice. Its window
// pointer is overwritten with this window.
void add_titlebar_accessory(id self, SEL, id controller) {
  if (controller == nil) return;
  auto& window = window_of(self);
  window.accessory_controllers.emplace_back(controller);
  accessory_of(controller).window = self;
  detail::attach_view_tree(accessory_of(controller).view.get(), self);
  window.changed();
}

void remove_titlebar_accessory_at_index(id self, SEL, NSInteger index) {
  auto& controllers = window_of(self).accessory_controllers;
  // Negative indexes and indexes past the end are both fatal, matching Foundation's out-of-range
  // raise.
  if (index < 0 || static_cast<std::size_t>(index) >= controllers.size()) {
    detail::fatal("-[NSWindow removeTitlebarAccessoryViewControllerAtIndex:]: index " + std::to_string(index) +
                  " beyond bounds of " + std::to_string(controllers.size()) + " controllers");
  }
  // The controller is moved out before erase(), so it stays alive until the function ends.
  StrongRef removed = std::move(controllers[static_cast<std::size_t>(index)]);
  controllers.erase(controllers.begin() + index);
  // A controller listed twice stays attached until its last entry is removed. For example, after
  // adding C twice, removing index 0 leaves C's window set.
  const bool still_listed = std::any_of(controllers.begin(), controllers.end(),
                                        [&](const StrongRef& c) { return c.get() == removed.get(); });
  if (!still_listed) {
    accessory_of(removed.get()).window = nil;
    detail::attach_view_tree(accessory_of(removed.get()).view.get(), nil);
  }
  window_of(self).changed();
}

// Each view is discarded and then reset before its subviews, in pre-order through the tree.
void reset_cursor_rects_of_tree(id view) {
  static const SEL discard = sel_registerName("discardCursorRects");
  static const SEL reset = sel_registerName("resetCursorRects");
  msg_send<void>(view, discard);
  msg_send<void>(view, reset);
  for (const StrongRef& subview : view_state(view).subviews) reset_cursor_rects_of_tree(subview.get());
}

// AppKit rebuilds them before the next event; here that happens at once.
void invalidate_cursor_rects_for_view(id self, SEL, id view) {
  // A nil view, or a view shown by another window or by none, is ignored.
  if (view == nil || view_state(view).window != self) return;
  reset_cursor_rects_of_tree(view);
}

}  // namespace

const TitlebarAccessoryObject& titlebar_accessory_state(id controller) { return accessory_of(controller); }
const WindowObject& window_state(id window) { return window_of(window); }

// Replaces any previous listener.
void set_window_listener(id window, WindowListener listener) { window_of(window).listener = std::move(listener); }

namespace detail {

// nil is ignored, which is why views outside a window can call this freely.
void notify_window_changed(id window) {
  if (window != nil) window_of(window).changed();
}

void register_nswindow() {
  // The view setter is the custom set_view, so the accessory's view tree follows its window;
  // layout attribute and size adjustment are plain stored values.
  NativeClassBuilder("NSTitlebarAccessoryViewController", "NSObject")
      .storage<TitlebarAccessoryObject>()
      .method("view", &get_property<&TitlebarAccessoryObject::view>)
      .method("setView:", &set_view)
      .method("layoutAttribute", &get_property<&TitlebarAccessoryObject::layout_attribute>)
      .method("setLayoutAttribute:", &set_property<&TitlebarAccessoryObject::layout_attribute>)
      .method("automaticallyAdjustsSize", &get_property<&TitlebarAccessoryObject::automatically_adjusts_size>)
      .method("setAutomaticallyAdjustsSize:", &set_property<&TitlebarAccessoryObject::automatically_adjusts_size>)
      .register_class();
  NativeClassBuilder("NSWindow", "NSObject")
      .storage<WindowObject>()
      .method("titlebarAccessoryViewControllers", &titlebar_accessory_view_controllers)
      .method("addTitlebarAccessoryViewController:", &add_titlebar_accessory)
      .method("removeTitlebarAccessoryViewControllerAtIndex:", &remove_titlebar_accessory_at_index)
      .method("invalidateCursorRectsForView:", &invalidate_cursor_rects_for_view)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
