/*
 * Builds the title-bar buttons and gives them tinted system-symbol images. make_chrome_button gets
 * the registered button class and makes an instance. It then sets target, action, a hover-only
 * bezel, tooltip and size, and finally calls apply_chrome_symbol, which a later tint change also
 * calls on existing buttons. ChromeButtonStrings turns each table text into an NSString once and
 * keeps it per instance.
 */
#include "macos_chrome/chrome_buttons.hpp"

#include <cstring>
#include <string>

#include "macos_chrome/chrome_classes.hpp"
#include "macos_chrome/chrome_objc.hpp"
#include "macos_chrome/runtime_class.hpp"
#include "base/stderr_line.hpp"

namespace harlune::macos_chrome {
namespace {

using objc::ColorComponents;

constexpr ColorComponents kDarkPageInk{1.0, 1.0, 1.0, 1.0};
constexpr ColorComponents kLightPageInk{0.12, 0.13, 0.15, 1.0};
constexpr CGFloat kDarkPageBezelAlpha = 0.1;
constexpr CGFloat kLightPageBezelAlpha = 0.08;
constexpr CGFloat kSymbolPointSize = 13.0;
constexpr NSSize kButtonSize{28.0, 28.0};

// An alloc/init object owned by the caller; nothing here releases it.
id make_utf8_string(const char* text) {
  return msg_send<id>(objc_alloc("NSString"_cls), "initWithBytes:length:encoding:"_sel,
                      static_cast<const void*>(text), NSUInteger{std::strlen(text)}, objc::NSUTF8StringEncoding);
}

id kept_string(id& slot, const char* text) {
  // The string is made only on the first call for each slot; later calls return the same object.
  if (slot == nil) slot = make_utf8_string(text);
  return slot;
}

StrongRef srgb_color(const ColorComponents& c) {
  return retained(msg_send<id>("NSColor"_cls, "colorWithSRGBRed:green:blue:alpha:"_sel, c.red, c.green, c.blue,
                               c.alpha));
}

}  // namespace

// at() throws std::out_of_range for a row past the three table rows.
id ChromeButtonStrings::symbol_name(std::size_t row) {
  return kept_string(symbol_names_.at(row), kChromeButtons.at(row).symbol_name);
}

id ChromeButtonStrings::tooltip(std::size_t row) { return kept_string(tooltips_.at(row), kChromeButtons.at(row).tooltip); }

ColorComponents symbol_tint(bool dark) { return dark ? kDarkPageInk : kLightPageInk; }

// The bezel uses the same ink as the tint, only fainter: dark pages get white at 0.1, light pages
// get (0.12, 0.13, 0.15) at 0.08.
ColorComponents bezel_color(bool dark) {
  ColorComponents bezel = symbol_tint(dark);
  bezel.alpha = dark ? kDarkPageBezelAlpha : kLightPageBezelAlpha;
  return bezel;
}

void apply_chrome_symbol(id button, id symbol_name, id accessibility_description, bool dark) {
  StrongRef image = retained(msg_send<id>("NSImage"_cls, "imageWithSystemSymbolName:accessibilityDescription:"_sel,
                                          symbol_name, accessibility_description));
  // An unknown symbol returns here before the button is touched, so the button keeps its previous
  // image.
  if (!image) {
    print_stderr_line("harlune-desktop native chrome: SF Symbol should resolve on modern macOS (no symbol \"" +
                      objc::string_text(symbol_name) + "\")");
    return;
  }
  StrongRef tint = srgb_color(symbol_tint(dark));
  StrongRef size_configuration = retained(msg_send<id>(
      "NSImageSymbolConfiguration"_cls, "configurationWithPointSize:weight:"_sel, kSymbolPointSize,
      objc::NSFontWeightRegular));
  // The palette is a one-element array. It comes from alloc/init, so it is adopted rather than
  // passed to retained.
  const id tint_alone[] = {tint.get()};
  StrongRef palette = StrongRef::adopt(
      msg_send<id>(objc_alloc("NSArray"_cls), "initWithObjects:count:"_sel, tint_alone, NSUInteger{1}));
  StrongRef palette_configuration = retained(
      msg_send<id>("NSImageSymbolConfiguration"_cls, "configurationWithPaletteColors:"_sel, palette.get()));
  // Size and palette merge into one configuration, which is used both for the image and for the
  // button.
  StrongRef configuration = retained(
      msg_send<id>(size_configuration.get(), "configurationByApplyingConfiguration:"_sel, palette_configuration.get()));
  // Without a configured image the plain symbol serves.
  if (id configured = msg_send<id>(image.get(), "imageWithSymbolConfiguration:"_sel, configuration.get())) {
    image = retained(configured);
  }
  // The image is non-template, so it is drawn in its palette colour rather than as a mask.
  msg_send<void>(image.get(), "setTemplate:"_sel, NO);

  msg_send<void>(button, "setImage:"_sel, image.get());
  msg_send<void>(button, "setImageScaling:"_sel, objc::NSImageScaleProportionallyDown);
  msg_send<void>(button, "setContentTintColor:"_sel, tint.get());
  msg_send<void>(button, "setSymbolConfiguration:"_sel, configuration.get());
  // The image goes first; the others follow in reverse order of making.
  image = StrongRef();
}

Result<StrongRef> make_chrome_button(id symbol_name, id tooltip, id target, SEL action, bool dark) {
  auto cls = chrome_button_class();
  if (!cls) return std::move(cls).take_error();
  auto made = make_instance(*cls, "NSButton"_cls);
  if (!made) return std::move(made).take_error();
  StrongRef button = std::move(*made);
  id b = button.get();

  msg_send<void>(b, "setTarget:"_sel, target);
  msg_send<void>(b, "setAction:"_sel, action);
  msg_send<void>(b, "setBordered:"_sel, YES);
  msg_send<void>(b, "setShowsBorderOnlyWhileMouseInside:"_sel, YES);
  msg_send<void>(b, "setBezelStyle:"_sel, objc::NSBezelStyleTexturedRounded);
  {
    // Scoped so that this reference ends as soon as the bezel colour is set.
    StrongRef bezel = srgb_color(bezel_color(dark));
    msg_send<void>(b, "setBezelColor:"_sel, bezel.get());
    msg_send<void>(b, "setControlSize:"_sel, objc::NSControlSizeRegular);
    msg_send<void>(b, "setToolTip:"_sel, tooltip);
    msg_send<void>(b, "setFrameSize:"_sel, kButtonSize);
  }
  // The tooltip doubles as the image's accessibility description.
  apply_chrome_symbol(b, symbol_name, tooltip, dark);
  return button;
}

}  // namespace harlune::macos_chrome
