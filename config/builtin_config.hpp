#pragma once
// The application's whole configuration, compiled in and built once at start-up.

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "config/app_identity.hpp"
#include "config/command_capability.hpp"
#include "config/deep_link_config.hpp"
#include "config/main_window_config.hpp"
#include "config/security_settings.hpp"
#include "config/window_icon.hpp"
#include "frontend/embedded_asset_table.hpp"
#include "url/url.hpp"

namespace harlune::config {

struct PackagingDefaults {
  std::string macos_minimum_system_version;
  std::string ios_minimum_system_version;
  std::string release;
};

// Matters only to building and packaging; nothing reads it at run time.
struct BuildTimeData {
  url::Url dev_server_url;
  std::string frontend_dist;
  std::vector<std::string> icon_files;
  PackagingDefaults packaging;
};

// The platform's page-API scripts, in the order they go into a page: the core
// API first, then the deep-link, file-dialog and opener plugins' APIs.
inline constexpr std::array<std::string_view, 4> PAGE_API_SCRIPTS = {"core", "deep-link", "dialog", "opener"};

struct BuiltinAppConfig {
  AppIdentity identity;
  MainWindowConfig main_window;  // not created at start: setup builds it
  SecuritySettings security;
  DeepLinkConfig deep_link;
  BuildTimeData build;
  EmbeddedAssetTable assets;
  RgbaImage default_window_icon;
  AppPermissionManifest app_manifest;
  CommandCapability capability;  // the opener's scope is global_scopes[OPENER_SCOPE_KEY]
  std::span<const std::string_view> page_api_scripts;
};

// Called once, on the configuration thread. Has no error result: a built-in
// value that does not parse (it cannot with the values of this build) throws
// BuiltinConfigError, which the caller reports before it ends the process.
BuiltinAppConfig build_builtin_config(EmbeddedAssetTable assets);

}  // namespace harlune::config
