// NSControl and NSButton: the settings a title-bar button carries, and its click.

#include "objc/native_class.hpp"
#include "objc/nsbutton.hpp"

namespace harlune::objc {
namespace {

// Without a responder chain, an action with no target goes nowhere.
void perform_click_message(id self, SEL, id) {
  // Fatal when the receiver has no NSControl storage, so this method only works on NSControl and
  // its subclasses.
  const auto& control = state_of<ControlObject>(self);
  // The target is held unretained, so whatever object is stored here must still be alive when the
  // click arrives.
  if (control.target == nil || control.action == nullptr) return;
  // The check looks up an instance method on the target's class, so the send below never reaches a
  // selector the target cannot answer.
  if (!class_respondsToSelector(object_getClass(control.target), control.action)) return;
  // The control itself is passed as the sender, and any value the action returns is dropped.
  msg_send<void>(control.target, control.action, self);
}

}  // namespace

// Both accessors are fatal when the object lacks the matching storage; a plain NSControl has no
// ButtonObject.
const ControlObject& control_state(id control) { return state_of<ControlObject>(control); }
const ButtonObject& button_state(id button) { return state_of<ButtonObject>(button); }

// The click goes through a message send rather than calling perform_click_message directly, so a
// subclass that overrides performClick: sees it. The selector is registered once and kept in a
// static.
void perform_click(id control) {
  static const SEL perform_click_sel = sel_registerName("performClick:");
  msg_send<void>(control, perform_click_sel, nil);
}

namespace detail {

// NSButton's builder looks its superclass up by name, so NSControl is registered first, and NSView
// must already exist before NSControl.
void register_nsbutton() {
  // The target setter stores a plain id member, so it does not retain; every setter calls
  // changed(), which ViewObject routes to the view's window.
  NativeClassBuilder("NSControl", "NSView")
      .storage<ControlObject>()
      .method("target", &get_property<&ControlObject::target>)
      .method("setTarget:", &set_property<&ControlObject::target>)
      .method("action", &get_property<&ControlObject::action>)
      .method("setAction:", &set_property<&ControlObject::action>)
      .method("controlSize", &get_property<&ControlObject::control_size>)
      .method("setControlSize:", &set_property<&ControlObject::control_size>)
      .method("performClick:", &perform_click_message)
      .register_class();
  // The object-valued properties are StrongRef members, so their setters retain the new value,
  // while the bool and NSUInteger ones are copied by value. Button type has a setter only and can
  // be read through button_state.
  NativeClassBuilder("NSButton", "NSControl")
      .storage<ButtonObject>()
      .method("title", &get_property<&ButtonObject::title>)
      .method("setTitle:", &set_property<&ButtonObject::title>)
      .method("image", &get_property<&ButtonObject::image>)
      .method("setImage:", &set_property<&ButtonObject::image>)
      .method("bezelColor", &get_property<&ButtonObject::bezel_color>)
      .method("setBezelColor:", &set_property<&ButtonObject::bezel_color>)
      .method("contentTintColor", &get_property<&ButtonObject::content_tint_color>)
      .method("setContentTintColor:", &set_property<&ButtonObject::content_tint_color>)
      .method("symbolConfiguration", &get_property<&ButtonObject::symbol_configuration>)
      .method("setSymbolConfiguration:", &set_property<&ButtonObject::symbol_configuration>)
      .method("isBordered", &get_property<&ButtonObject::bordered>)
      .method("setBordered:", &set_property<&ButtonObject::bordered>)
      .method("showsBorderOnlyWhileMouseInside",
              &get_property<&ButtonObject::shows_border_only_while_mouse_inside>)
      .method("setShowsBorderOnlyWhileMouseInside:",
              &set_property<&ButtonObject::shows_border_only_while_mouse_inside>)
      .method("bezelStyle", &get_property<&ButtonObject::bezel_style>)
      .method("setBezelStyle:", &set_property<&ButtonObject::bezel_style>)
      .method("setButtonType:", &set_property<&ButtonObject::button_type>)
      .method("imagePosition", &get_property<&ButtonObject::image_position>)
      .method("setImagePosition:", &set_property<&ButtonObject::image_position>)
      .method("imageScaling", &get_property<&ButtonObject::image_scaling>)
      .method("setImageScaling:", &set_property<&ButtonObject::image_scaling>)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
