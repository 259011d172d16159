#pragma once
// What pages see of the platform: the application's own URL scheme, the two page-API
// globals and the relay that carries invokes out of the top frame.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/events.hpp"

namespace harlune::platform {

// Pages compiled into the program are served from harlune-app://localhost/.
inline constexpr std::string_view app_scheme = "harlune-app";
inline constexpr std::string_view app_url_base = "harlune-app://localhost/";

// "index.html" or "/index.html" → "harlune-app://localhost/index.html".
std::string app_url(std::string_view path);

// The native invoke handler lives in this isolated script world, so only the relay
// script (top frame only) can reach it; page scripts in any frame see no handler.
inline constexpr std::string_view ipc_handler_name = "harlune-ipc";
inline constexpr std::string_view relay_world_name = "harlune-relay";

// Defines window.__HARLUNE_INTERNALS__ and window.__HARLUNE__ (page world, top frame).
std::string page_api_script(std::string_view window_label, std::string_view webview_label);

// Runs in the relay world of the top frame: passes the page's requests to the native
// handler together with the frame's own location, and the replies back.
std::string_view relay_script();

// Calls a page listener's callback with {event, id, payload}; the payload travels as
// JSON text and is parsed in the page, so its key order survives.
std::string event_delivery_script(std::int64_t callback, std::string_view event, EventId listener,
                                  std::string_view payload_json);

}  // namespace harlune::platform
