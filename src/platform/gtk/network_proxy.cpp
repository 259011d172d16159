/*
 * Reads the proxy settings from the process environment and, unless they say to follow the
 * desktop, installs them on the website data manager as a custom proxy configuration. The default
 * proxy may be empty, in which case WebKit gets none. Ignored hosts go in as a null-terminated
 * array, and an https proxy is added separately when set.
 */
#include "platform/gtk/network_proxy.hpp"

#include <vector>

#include "platform/web_proxy.hpp"
#include "sys/env.hpp"

namespace harlune::platform::gtk {

void apply_web_proxy_settings(WebKitWebsiteDataManager* manager) {
  const WebProxySettings settings = web_proxy_settings(sys::env_raw);
  if (settings.mode == WebProxySettings::Mode::Desktop) return;  // WebKit's default
  std::vector<const char*> ignore_hosts;
  for (const auto& host : settings.ignore_hosts) ignore_hosts.push_back(host.c_str());
  // WebKit reads the ignore list up to this terminating null; the pointers stay valid while
  // `settings` lives.
  ignore_hosts.push_back(nullptr);
  WebKitNetworkProxySettings* proxies = webkit_network_proxy_settings_new(
      settings.default_proxy.empty() ? nullptr : settings.default_proxy.c_str(), ignore_hosts.data());
  if (!settings.https_proxy.empty()) {
    webkit_network_proxy_settings_add_proxy_for_scheme(proxies, "https", settings.https_proxy.c_str());
  }
  webkit_website_data_manager_set_network_proxy_settings(manager, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, proxies);
  webkit_network_proxy_settings_free(proxies);
}

}  // namespace harlune::platform::gtk
