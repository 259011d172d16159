#pragma once
// Where a page in window `main` may take it, and what the window shows once its page
// has been given up.

#include <string_view>
#include <vector>

#include "config/command_capability.hpp"
#include "platform/app.hpp"

namespace harlune {

// The remote origins the access rule names, each once.
std::vector<const config::RemoteOriginPattern*> access_rule_origins(const config::CommandCapability& capability);

// True for a URL on the gateway's own origin (the current address's, or one the access
// rule admits); a page's navigation anywhere else goes to the browser.
bool is_gateway_page(const std::vector<const config::RemoteOriginPattern*>& rule_origins, const platform::App& app,
                     std::string_view url);

// The boot page with an error saying why the page was given up (it crashed too often,
// or it could not be loaded); its Retry connects again and loads the Web UI.
void show_page_given_up(platform::WebviewWindow& window, const platform::PageLoss& loss);

}  // namespace harlune
