// NSColor: colours in the sRGB colour space, made by +colorWithSRGBRed:green:blue:alpha:.

#include "objc/native_class.hpp"
#include "objc/nscolor.hpp"

namespace harlune::objc {
namespace {

// As a class method, self is the receiving class, so a subclass gets instances of itself. The
// components are stored exactly as given, with no clamping to 0…1.
id color_with_srgb(id self, SEL, CGFloat red, CGFloat green, CGFloat blue, CGFloat alpha) {
  id color = objc_alloc(static_cast<Class>(self));
  state_of<ColorObject>(color).components = {red, green, blue, alpha};
  return detail::autoreleased(color);
}

// One accessor per component, chosen by member pointer; for example,
// component<&ColorComponents::alpha> returns the stored alpha.
template <CGFloat ColorComponents::*Component>
CGFloat component(id self, SEL) {
  return state_of<ColorObject>(self).components.*Component;
}

}  // namespace

ColorComponents color_components(id color) { return state_of<ColorObject>(color).components; }

namespace detail {

void register_nscolor() {
  NativeClassBuilder("NSColor", "NSObject")
      .storage<ColorObject>()
      .class_method("colorWithSRGBRed:green:blue:alpha:", &color_with_srgb)
      .method("redComponent", &component<&ColorComponents::red>)
      .method("greenComponent", &component<&ColorComponents::green>)
      .method("blueComponent", &component<&ColorComponents::blue>)
      .method("alphaComponent", &component<&ColorComponents::alpha>)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
