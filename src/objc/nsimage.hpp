#pragma once
// NSImage (system symbol images only) and NSImageSymbolConfiguration.

#include <optional>
#include <string>
#include <vector>

#include "objc/geometry.hpp"
#include "objc/native_object.hpp"
#include "objc/strong_ref.hpp"

namespace harlune::objc {

inline constexpr CGFloat NSFontWeightRegular = 0.0;

// The system symbols this platform can draw, with the themed icon that stands in
// for each; imageWithSystemSymbolName: knows these names and no others.
struct SystemSymbol {
  const char* name;
  const char* icon_name;
};
const std::vector<SystemSymbol>& system_symbols();

struct SymbolConfigurationObject : NativeObject {
  static constexpr const char* kind = "NSImageSymbolConfiguration";
  std::optional<CGFloat> point_size;
  std::optional<CGFloat> weight;
  // Set by a palette configuration; the colours are retained.
  std::optional<std::vector<StrongRef>> palette_colors;
};

struct ImageObject : NativeObject {
  static constexpr const char* kind = "NSImage";
  std::string symbol_name;  // empty: not a symbol image
  std::string icon_name;
  StrongRef accessibility_description;
  StrongRef symbol_configuration;  // set by imageWithSymbolConfiguration:
  bool is_template = true;         // symbol images start as templates
};

const ImageObject& image_state(id image);
const SymbolConfigurationObject& symbol_configuration_state(id configuration);

}  // namespace harlune::objc
