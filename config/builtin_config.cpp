/*
 * Assembles the whole built-in configuration from the makers of its parts. The caller passes only
 * the embedded asset table, and every other part is built here. Any maker may throw
 * BuiltinConfigError, which leaves this function with no partial result.
 */
#include "config/builtin_config.hpp"

#include "config/builtin_value.hpp"
#include "config/command_table.hpp"

namespace harlune::config {
namespace {

BuildTimeData make_build_time_data() {
  return BuildTimeData{
      .dev_server_url = expect_builtin(url::parse("http://127.0.0.1:1421/"), "development server address"),
      .frontend_dist = "frontend",
      .icon_files = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                     "icons/icon.ico"},
      .packaging = {.macos_minimum_system_version = "10.13", .ios_minimum_system_version = "14.0", .release = "1"},
  };
}

}  // namespace

BuiltinAppConfig build_builtin_config(EmbeddedAssetTable assets) {
  // The parts are built into locals in this order, so when two makers would throw, the earliest
  // one's error is the one reported.
  AppIdentity identity = make_app_identity();
  MainWindowConfig main_window = make_main_window_config();
  BuildTimeData build = make_build_time_data();
  DeepLinkConfig deep_link = make_deep_link_config();
  return BuiltinAppConfig{
      .identity = std::move(identity),
      .main_window = std::move(main_window),
      .security = SecuritySettings{},
      .deep_link = std::move(deep_link),
      .build = std::move(build),
      .assets = std::move(assets),
      .default_window_icon = default_window_icon(),
      .app_manifest = make_app_permission_manifest(),
      .capability = make_command_capability(),
      .page_api_scripts = PAGE_API_SCRIPTS,
  };
}

}  // namespace harlune::config
