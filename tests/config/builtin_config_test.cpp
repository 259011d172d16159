/*
 * Checks the app configuration that build_builtin_config produces from a two-entry test asset
 * table. It covers identity texts, main window settings, security flags, the deep-link scheme,
 * sharing of assets and icon without copying, the single host permission and its admission, and
 * build-time data. config() builds the configuration once and every test reads that same object.
 */
#include "config/builtin_config.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "config/command_access.hpp"

namespace harlune::config {
namespace {

// The static storage lets the built config keep pointing at this table, which the data()
// comparison below relies on.
constexpr EmbeddedAsset test_assets[] = {
    {"/assets/app.js", "console.log(1)"},
    {"/index.html", "<!doctype html><div id=root></div>"},
};

const BuiltinAppConfig& config() {
  // The function-local static is built on first use and shared by every test in the process.
  static const BuiltinAppConfig built = build_builtin_config(EmbeddedAssetTable(test_assets, {"'sha256-test'"}));
  return built;
}

TEST(BuiltinConfig, IdentityTexts) {
  const AppIdentity& id = config().identity;
  struct Case {
    const char* field;
    // Each case binds a reference to a member of the identity, so the table compares the live
    // strings.
    const std::string& value;
    const char* expected;
  } cases[] = {
      {"product name", id.product_name, "harlune"},
      {"version", id.version, "1.0.20"},
      {"identifier", id.identifier, "me.vostrel.harlune.desktop"},
      {"package name", id.package_name, "harlune"},
      {"authors", id.authors, "harlune"},
      {"source package name", id.source_package_name, "harlune-desktop"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.value, c.expected) << c.field;
  // Version 1.0.20 with both trailing parts empty.
  EXPECT_EQ(id.semantic_version, (SemanticVersion{1, 0, 20, {}, {}}));
  EXPECT_NE(id.description.find("gateway"), std::string::npos);
  EXPECT_EQ(id.description.find('\n'), std::string::npos);
}

TEST(BuiltinConfig, MainWindowIsBuiltBySetupNotAtStart) {
  const MainWindowConfig& window = config().main_window;
  EXPECT_EQ(window.label, "main");
  EXPECT_FALSE(window.create_at_start);
  EXPECT_EQ(window.start_page, "index.html");
  // The title is present but empty, which differs from having no title.
  EXPECT_EQ(window.title, std::optional<std::string>(""));
  EXPECT_EQ(window.inner_size, (LogicalSize{1180, 760}));
  EXPECT_EQ(window.min_inner_size, (LogicalSize{860, 560}));
  EXPECT_FALSE(window.max_inner_size);
  EXPECT_TRUE(window.centered);
  EXPECT_EQ(window.title_bar_style, TitleBarStyle::Overlay);
  EXPECT_TRUE(window.resizable && window.closable && window.maximizable && window.minimizable);
  EXPECT_FALSE(window.fullscreen || window.maximized || window.always_on_top);
}

TEST(BuiltinConfig, PagesGetThePageApiWithoutPolicyOrFrozenPrototypes) {
  const SecuritySettings& security = config().security;
  EXPECT_FALSE(security.content_security_policy);
  EXPECT_FALSE(security.freeze_prototype);
  EXPECT_TRUE(security.global_page_api);
  EXPECT_FALSE(security.asset_protocol_enabled);
  ASSERT_EQ(config().page_api_scripts.size(), 4u);
  EXPECT_EQ(config().page_api_scripts.front(), "core");
}

TEST(BuiltinConfig, DeepLinkSchemeIsHarluneOnly) {
  EXPECT_EQ(config().deep_link.desktop_schemes(), std::vector<std::string>{"harlune"});
  EXPECT_EQ(config().deep_link.plugin_settings(), Json::parse(R"({"deep-link":{"desktop":{"schemes":["harlune"]}}})"));
}

TEST(BuiltinConfig, CarriesAssetsAndIconWithoutCopying) {
  const BuiltinAppConfig& built = config();
  // Equal data pointers show the config refers to test_assets instead of copying them.
  EXPECT_EQ(built.assets.assets().data(), test_assets);
  EXPECT_EQ(built.assets.global_script_hashes(), std::vector<std::string>{"'sha256-test'"});

  const RgbaImage& icon = built.default_window_icon;
  EXPECT_EQ(icon.width, 32);
  EXPECT_EQ(icon.height, 32);
  // 32 × 32 pixels × 4 bytes per RGBA pixel = 4096.
  ASSERT_EQ(icon.rgba.size(), 4096u);
  EXPECT_EQ(icon.rgba.data(), default_window_icon().rgba.data());
  // Byte 3 of pixel (y * 32 + x) is alpha: the corner is transparent and the centre is opaque.
  auto alpha_at = [&](int x, int y) { return icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4 + 3]; };
  EXPECT_EQ(alpha_at(0, 0), 0);
  EXPECT_EQ(alpha_at(16, 16), 0xff);
}

TEST(BuiltinConfig, HostPermissionListsTheThirteenHostCommands) {
  const std::vector<std::string> host_commands = {
      "connect_server",          "get_server_info",        "set_api_base",
      "open_in_browser",         "host_get_runtime_info",  "host_reconnect",
      "host_pick_folder",        "host_open_logs",         "host_get_diagnostics",
      "host_export_diagnostics", "host_open_login",        "host_set_native_chrome_sidebar_open",
      "host_set_native_chrome_dark",
  };
  EXPECT_EQ(AppPermissionManifest::KEY, "__app-acl__");
  const auto& permissions = config().app_manifest.permissions;
  ASSERT_EQ(permissions.size(), 1u);
  const HostPermission& allow_host = permissions.at("allow-host");
  EXPECT_EQ(allow_host.identifier, "allow-host");
  EXPECT_EQ(allow_host.allowed_commands, host_commands);
  EXPECT_TRUE(allow_host.denied_commands.empty());
  for (const auto& command : host_commands) {
    // Each listed command must be admitted for the "main" window and webview from a local origin.
    EXPECT_TRUE(admit_invoke(config().capability, command, "main", "main", InvokeOrigin::local())) << command;
  }
}

TEST(BuiltinConfig, BuildTimeData) {
  // URL serialisation gives the empty path as "/", hence the trailing slash.
  EXPECT_EQ(config().build.dev_server_url.href(), "http://127.0.0.1:1421/");
  EXPECT_EQ(config().build.icon_files.size(), 5u);
  EXPECT_TRUE(std::all_of(config().build.icon_files.begin(), config().build.icon_files.end(),
                          [](const std::string& path) { return path.starts_with("icons/"); }));
}

}  // namespace
}  // namespace harlune::config
