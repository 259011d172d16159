#pragma once
// NSControl (target and action) and NSButton (image, title, bezel, tint).

#include "objc/nsview.hpp"

namespace harlune::objc {

inline constexpr NSUInteger NSControlSizeRegular = 0;
inline constexpr NSUInteger NSBezelStyleRounded = 1;
inline constexpr NSUInteger NSBezelStyleTexturedRounded = 11;
inline constexpr NSUInteger NSButtonTypeMomentaryPushIn = 7;
inline constexpr NSUInteger NSNoImage = 0;
inline constexpr NSUInteger NSImageOnly = 1;
inline constexpr NSUInteger NSImageScaleProportionallyDown = 0;

struct ControlObject : ViewObject {
  static constexpr const char* kind = "NSControl";
  id target = nil;  // not retained, as AppKit keeps it
  SEL action = nullptr;
  NSUInteger control_size = NSControlSizeRegular;
};

struct ButtonObject : ControlObject {
  static constexpr const char* kind = "NSButton";
  StrongRef title;
  StrongRef image;
  StrongRef bezel_color;
  StrongRef content_tint_color;
  StrongRef symbol_configuration;
  bool bordered = true;
  bool shows_border_only_while_mouse_inside = false;
  NSUInteger bezel_style = NSBezelStyleRounded;
  NSUInteger button_type = NSButtonTypeMomentaryPushIn;
  NSUInteger image_position = NSNoImage;
  NSUInteger image_scaling = NSImageScaleProportionallyDown;
};

const ControlObject& control_state(id control);
const ButtonObject& button_state(id button);

// A click: sends the control's action to its target with the control as sender;
// nothing when either is unset or the target does not answer the action.
void perform_click(id control);

}  // namespace harlune::objc
