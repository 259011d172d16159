#pragma once
// The web view's proxies (web_proxy.hpp) handed to WebKit.

#include <webkit2/webkit2.h>

namespace harlune::platform::gtk {

void apply_web_proxy_settings(WebKitWebsiteDataManager* manager);

}  // namespace harlune::platform::gtk
