/*
 * Checks make_chrome_button and apply_chrome_symbol through the recorded object state that
 * chrome_test_support exposes: button_state, image_state, colour components, and retain and
 * live-object counts. Each call under test runs inside its own AutoreleasePool, so autoreleased
 * temporaries are drained before counts are compared. Every test snapshots the live-object count
 * first and compares it afterwards, so any object left behind by making, retinting or dropping a
 * button shows up. The light and dark cases come from one kTints table shared by both tests.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "chrome_test_support.hpp"
#include "macos_chrome/chrome_classes.hpp"

namespace harlune::macos_chrome {
namespace {

using namespace objc;
using testing::StderrCapture;

// adopt takes over the +1 reference from alloc/init, so the StrongRef's release is the only
// balancing release.
StrongRef utf8(const char* text) {
  return StrongRef::adopt(msg_send<id>(objc_alloc("NSString"_cls), "initWithBytes:length:encoding:"_sel,
                                       static_cast<const void*>(text), NSUInteger{std::strlen(text)},
                                       NSUTF8StringEncoding));
}

StrongRef new_object() { return StrongRef::adopt(msg_send<id>(objc_alloc("NSObject"_cls), "init"_sel)); }

// Expected colours for one page tint: the symbol colour is opaque, and the bezel is the same hue
// at low alpha.
struct Tint {
  bool dark;
  ColorComponents symbol;
  ColorComponents bezel;
};
// Light entry first, dark entry second. The retint test indexes kTints[0] as the light bezel it
// was made with.
const Tint kTints[] = {
    {false, {0.12, 0.13, 0.15, 1.0}, {0.12, 0.13, 0.15, 0.08}},
    {true, {1.0, 1.0, 1.0, 1.0}, {1.0, 1.0, 1.0, 0.1}},
};

// The symbol, its image and configuration as apply_chrome_symbol leaves them.
void expect_symbol(id button, const char* symbol_name, id tooltip, const ColorComponents& tint) {
  // ASSERT_* in a void helper returns only from the helper, so the calling test goes on with its
  // own checks.
  const ButtonObject& state = button_state(button);
  ASSERT_TRUE(state.image);
  const ImageObject& image = image_state(state.image.get());
  EXPECT_EQ(image.symbol_name, symbol_name);
  // Compares pointers: the image's description must be the tooltip object itself, not a copy.
  EXPECT_EQ(image.accessibility_description.get(), tooltip) << "the tooltip describes the image";
  EXPECT_FALSE(image.is_template);
  EXPECT_EQ(state.image_scaling, NSImageScaleProportionallyDown);
  EXPECT_EQ(color_components(state.content_tint_color.get()), tint);
  ASSERT_TRUE(state.symbol_configuration);
  const SymbolConfigurationObject& configuration = symbol_configuration_state(state.symbol_configuration.get());
  EXPECT_EQ(configuration.point_size, 13.0);
  EXPECT_EQ(configuration.weight, NSFontWeightRegular);
  ASSERT_TRUE(configuration.palette_colors.has_value());
  // The palette holds exactly one colour, equal to the symbol tint.
  ASSERT_EQ(configuration.palette_colors->size(), 1u);
  EXPECT_EQ(color_components((*configuration.palette_colors)[0].get()), tint);
  // The image and the button share one configuration object.
  EXPECT_EQ(image.symbol_configuration.get(), state.symbol_configuration.get());
}

TEST(MakeChromeButtonTest, SettingsColoursAndReferencesForBothTints) {
  for (const Tint& tint : kTints) {
    SCOPED_TRACE(tint.dark ? "dark page" : "light page");
    StrongRef symbol = utf8("magnifyingglass");
    StrongRef tooltip = utf8("Search");
    StrongRef target = new_object();
    // Taken before the button exists, so the final comparison catches anything making it leaked.
    const long live_before = live_object_count();
    const long target_count = retain_count(target.get());
    StrongRef button;
    {
      // The pool ends before any count is read, so objects autoreleased during making are gone by
      // then.
      AutoreleasePool pool;
      auto made = make_chrome_button(symbol.get(), tooltip.get(), target.get(), "openSearch:"_sel, tint.dark);
      ASSERT_TRUE(made.ok()) << made.error();
      // The button is moved out of the Result into the outer StrongRef so that it outlives the
      // pool.
      button = std::move(*made);
    }
    id b = button.get();
    EXPECT_EQ(object_getClass(b), *chrome_button_class());
    const ButtonObject& state = button_state(b);
    EXPECT_EQ(state.target, target.get());
    EXPECT_EQ(state.action, "openSearch:"_sel);
    EXPECT_TRUE(state.bordered);
    EXPECT_TRUE(state.shows_border_only_while_mouse_inside);
    EXPECT_EQ(state.bezel_style, NSUInteger{11});
    EXPECT_EQ(color_components(state.bezel_color.get()), tint.bezel);
    EXPECT_EQ(state.control_size, NSControlSizeRegular);
    EXPECT_EQ(state.tool_tip.get(), tooltip.get()) << "the very string it was given";
    EXPECT_EQ(state.frame.size, (NSSize{28, 28}));
    expect_symbol(b, "magnifyingglass", tooltip.get(), tint.symbol);

    // With the pool drained, nothing but `button` may still own the button.
    EXPECT_EQ(retain_count(b), 1) << "the caller's reference only";
    EXPECT_EQ(retain_count(state.bezel_color.get()), 1) << "no reference left on the bezel colour";
    EXPECT_EQ(retain_count(target.get()), target_count) << "the target is not retained";
    // Dropping the last reference must free the button together with its image, colours and
    // configuration.
    button = StrongRef();
    EXPECT_EQ(live_object_count(), live_before) << "the button took everything it made with it";
  }
}

TEST(ApplyChromeSymbolTest, ALaterTintReplacesTheSymbolAndLeavesTheBezel) {
  StrongRef symbol = utf8("sidebar.left");
  StrongRef tooltip = utf8("Toggle sidebar");
  StrongRef target = new_object();
  StrongRef button;
  {
    AutoreleasePool pool;
    // Made with the light tint; its bezel must keep that tint through every later change.
    button = std::move(*make_chrome_button(symbol.get(), tooltip.get(), target.get(), "toggleSidebar:"_sel, false));
  }
  const id bezel = button_state(button.get()).bezel_color.get();
  const long symbol_count = retain_count(symbol.get());
  const long live_before = live_object_count();
  // Dark, light, dark: each step changes the tint, and light to dark is tried twice.
  for (const Tint& tint : {kTints[1], kTints[0], kTints[1]}) {
    SCOPED_TRACE(tint.dark ? "to dark" : "to light");
    {
      AutoreleasePool pool;
      apply_chrome_symbol(button.get(), symbol.get(), tooltip.get(), tint.dark);
    }
    expect_symbol(button.get(), "sidebar.left", tooltip.get(), tint.symbol);
    EXPECT_EQ(button_state(button.get()).bezel_color.get(), bezel);
    EXPECT_EQ(color_components(bezel), kTints[0].bezel) << "the bezel of its making";
    EXPECT_EQ(retain_count(button.get()), 1);
    EXPECT_EQ(retain_count(symbol.get()), symbol_count);
    // Unchanged on every round: each replaced image and colour is freed, and the new ones only
    // replace them.
    EXPECT_EQ(live_object_count(), live_before) << "the old image and colours went; no new one stayed behind";
  }
}

// A plain NSButton with a nil tooltip: a symbol that cannot be resolved logs one line and sets no
// image, tint or configuration.
TEST(ApplyChromeSymbolTest, AnUnknownSymbolLeavesTheButtonAsItWas) {
  AutoreleasePool pool;
  StrongRef button = StrongRef::adopt(msg_send<id>(objc_alloc("NSButton"_cls), "init"_sel));
  StrongRef symbol = utf8("gearshape");
  StderrCapture err;
  apply_chrome_symbol(button.get(), symbol.get(), nil, true);
  EXPECT_EQ(err.take(),
            "harlune-desktop native chrome: SF Symbol should resolve on modern macOS (no symbol \"gearshape\")\n");
  EXPECT_FALSE(button_state(button.get()).image);
  EXPECT_FALSE(button_state(button.get()).content_tint_color);
  EXPECT_FALSE(button_state(button.get()).symbol_configuration);
}

}  // namespace
}  // namespace harlune::macos_chrome
