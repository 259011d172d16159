#pragma once
// NSColor: sRGB colours with their components.

#include "objc/geometry.hpp"
#include "objc/native_object.hpp"

namespace harlune::objc {

struct ColorComponents {
  CGFloat red = 0.0;
  CGFloat green = 0.0;
  CGFloat blue = 0.0;
  CGFloat alpha = 0.0;
  friend bool operator==(const ColorComponents&, const ColorComponents&) = default;
};

struct ColorObject : NativeObject {
  static constexpr const char* kind = "NSColor";
  ColorComponents components;
};

// The sRGB components of an NSColor.
ColorComponents color_components(id color);

}  // namespace harlune::objc
