// NSImage system symbols and the configurations that size and colour them.

#include "objc/foundation.hpp"
#include "objc/native_class.hpp"
#include "objc/nsimage.hpp"

namespace harlune::objc {
namespace {

// A linear search for an exact name in system_symbols(); a name that is not in the table falls
// through to nil. The description is retained by the new image.
id image_with_system_symbol(id self, SEL, id symbol_name, id description) {
  const std::string name = string_text(symbol_name);
  for (const SystemSymbol& symbol : system_symbols()) {
    if (name != symbol.name) continue;
    id image = objc_alloc(static_cast<Class>(self));
    auto& state = state_of<ImageObject>(image);
    state.symbol_name = symbol.name;
    state.icon_name = symbol.icon_name;
    state.accessibility_description = StrongRef(description);
    return detail::autoreleased(image);
  }
  return nil;
}

// A new image of the same symbol with `configuration`; nil for an image that is
// not a symbol, as AppKit answers.
id image_with_symbol_configuration(id self, SEL, id configuration) {
  const auto& source = state_of<ImageObject>(self);
  // An empty symbol_name marks an image that was not made from a system symbol.
  if (source.symbol_name.empty()) return nil;
  // The copy takes the receiver's class, so a subclass is preserved.
  id image = objc_alloc(object_getClass(self));
  auto& state = state_of<ImageObject>(image);
  state.symbol_name = source.symbol_name;
  state.icon_name = source.icon_name;
  // The copy shares the same description object, which now gains another retain.
  state.accessibility_description = source.accessibility_description;
  // The new configuration replaces the source's one rather than being merged with it; use
  // configurationByApplyingConfiguration: first to combine them.
  state.symbol_configuration = StrongRef(configuration);
  state.is_template = source.is_template;
  return detail::autoreleased(image);
}

// Returns an object that is allocated but not autoreleased; each caller autoreleases it once its
// fields are set.
id make_configuration(id cls) { return objc_alloc(static_cast<Class>(cls)); }

// The palette stays unset, so applying this configuration over a palette one keeps that palette.
id configuration_with_point_size(id self, SEL, CGFloat point_size, CGFloat weight) {
  id configuration = make_configuration(self);
  auto& state = state_of<SymbolConfigurationObject>(configuration);
  state.point_size = point_size;
  state.weight = weight;
  return detail::autoreleased(configuration);
}

id configuration_with_palette(id self, SEL, id colors) {
  id configuration = make_configuration(self);
  // emplace() engages the optional even when `colors` is nil or empty, because array_items gives
  // an empty list for nil. An empty palette therefore still overrides a base palette when
  // configurations are applied.
  auto& palette = state_of<SymbolConfigurationObject>(configuration).palette_colors.emplace();
  for (id color : array_items(colors)) palette.emplace_back(color);
  return detail::autoreleased(configuration);
}

// The receiver's settings, overridden by those that `other` sets.
id configuration_by_applying(id self, SEL, id other) {
  const auto& base = state_of<SymbolConfigurationObject>(self);
  id combined = make_configuration(object_getClass(self));
  auto& state = state_of<SymbolConfigurationObject>(combined);
  state.point_size = base.point_size;
  state.weight = base.weight;
  state.palette_colors = base.palette_colors;
  // With a nil `other`, the result is a plain copy of the receiver.
  if (other != nil) {
    const auto& overriding = state_of<SymbolConfigurationObject>(other);
    // These tests check whether each setting is present, not its value, so a point size or weight
    // of 0 still overrides. Example: base {13 pt, regular, no palette} plus other {palette [red]}
    // gives {13 pt, regular, [red]}.
    if (overriding.point_size) state.point_size = overriding.point_size;
    if (overriding.weight) state.weight = overriding.weight;
    if (overriding.palette_colors) state.palette_colors = overriding.palette_colors;
  }
  return detail::autoreleased(combined);
}

}  // namespace

const std::vector<SystemSymbol>& system_symbols() {
  // Built once, on the first call, and kept for the life of the process.
  static const std::vector<SystemSymbol> symbols{
      {"sidebar.left", "sidebar-show-symbolic"},
      {"magnifyingglass", "system-search-symbolic"},
      {"square.and.pencil", "document-edit-symbolic"},
  };
  return symbols;
}

const ImageObject& image_state(id image) { return state_of<ImageObject>(image); }

const SymbolConfigurationObject& symbol_configuration_state(id configuration) {
  return state_of<SymbolConfigurationObject>(configuration);
}

namespace detail {

void register_nsimage() {
  NativeClassBuilder("NSImageSymbolConfiguration", "NSObject")
      .storage<SymbolConfigurationObject>()
      .class_method("configurationWithPointSize:weight:", &configuration_with_point_size)
      .class_method("configurationWithPaletteColors:", &configuration_with_palette)
      .method("configurationByApplyingConfiguration:", &configuration_by_applying)
      .register_class();
  // accessibilityDescription has no setter; it is fixed when the image is made.
  NativeClassBuilder("NSImage", "NSObject")
      .storage<ImageObject>()
      .class_method("imageWithSystemSymbolName:accessibilityDescription:", &image_with_system_symbol)
      .method("imageWithSymbolConfiguration:", &image_with_symbol_configuration)
      .method("isTemplate", &get_property<&ImageObject::is_template>)
      .method("setTemplate:", &set_property<&ImageObject::is_template>)
      .method("accessibilityDescription", &get_property<&ImageObject::accessibility_description>)
      .register_class();
}

}  // namespace detail
}  // namespace harlune::objc
