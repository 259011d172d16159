/*
 * Builds the application's identity from fixed texts and the build's version text. The version is
 * parsed once here, and a version that does not parse throws BuiltinConfigError through
 * expect_builtin.
 */
#include "config/app_identity.hpp"

#include "build_settings.hpp"
#include "config/builtin_value.hpp"

namespace harlune::config {

AppIdentity make_app_identity() {
  constexpr const char* version = build_settings::APP_VERSION;
  return AppIdentity{
      .product_name = "harlune",
      .version = version,
      .semantic_version = expect_builtin(parse_semantic_version(version), "version"),
      .identifier = "me.vostrel.harlune.desktop",
      .package_name = "harlune",
      .authors = "harlune",
      .description = "Desktop shell of the local harlune gateway",
      .source_package_name = "harlune-desktop",
  };
}

}  // namespace harlune::config
