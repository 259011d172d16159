/*
 * Turns the built-in configuration into the platform's settings. Every check the settings hold is
 * a function sharing `config`, and invoke_origin_for converts a calling frame's origin into the
 * form the access gate takes.
 */
#include "shell/config_adapter.hpp"

#include <string>

#include "config/command_access.hpp"
#include "shell/page_navigation.hpp"

namespace harlune {

// A local frame is taken as local without its URL being read. A remote frame's URL must parse,
// else nothing is passed on to admit_invoke.
std::optional<config::InvokeOrigin> invoke_origin_for(const platform::PageOrigin& origin) {
  if (origin.local) return config::InvokeOrigin::local();
  auto page_url = url::parse(origin.url);
  if (!page_url) return std::nullopt;
  return config::InvokeOrigin::remote(std::move(*page_url));
}

platform::AppSettings app_settings_from_config(std::shared_ptr<const config::BuiltinAppConfig> config) {
  platform::AppSettings settings;
  settings.package = {config->identity.package_name, config->identity.version, config->identity.identifier};
  settings.asset_lookup = [config](std::string_view key) { return config->assets.get(key); };
  settings.access_check = [config](std::string_view command, std::string_view window_label,
                                   std::string_view webview_label, const platform::PageOrigin& origin) {
    auto admitted =
        config::admit_invoke(config->capability, command, window_label, webview_label, invoke_origin_for(origin));
    // A refused invoke gives no entries at all, which keeps it distinct from an admitted invoke
    // with an empty grant list.
    if (!admitted) return std::optional<platform::AccessEntries>();
    // The entries point into `config`, which the settings keep alive.
    return std::optional<platform::AccessEntries>(MatchedGrants(std::move(*admitted)));
  };
  settings.opener_url_allowed = [config](std::string_view url) {
    // Without an opener scope in the configuration, no URL may be opened.
    const auto scope = config->capability.global_scopes.find(config::OPENER_SCOPE_KEY);
    return scope != config->capability.global_scopes.end() && config::opener_url_allowed(scope->second, url);
  };
  // The origins of the access rules are computed once, here, not on each navigation check.
  settings.page_navigation_allowed = [config, origins = access_rule_origins(config->capability)](
                                         const platform::App& app, std::string_view url) {
    return is_gateway_page(origins, app, url);
  };
  settings.deep_link_schemes = config->deep_link.desktop_schemes();
  const config::RgbaImage& icon = config->default_window_icon;
  // The icon's pixel bytes are not copied. The view points into `config`, just as the access
  // entries do.
  settings.default_window_icon = platform::WindowIcon{
      icon.width, icon.height,
      std::string_view(reinterpret_cast<const char*>(icon.rgba.data()), icon.rgba.size())};
  return settings;
}

}  // namespace harlune
