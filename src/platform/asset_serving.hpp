#pragma once
// Answers for requests to the application's own scheme, from the compiled-in files.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace harlune::platform {

// Plain file content by key ("/index.html"); the view must stay valid for the
// application's lifetime.
using AssetLookup = std::function<std::optional<std::string_view>(std::string_view key)>;

struct AssetResponse {
  int status = 200;
  std::string_view content_type;
  std::string body;  // the bytes to send (copied from the table)
};

// True for a URL of the application's scheme under any authority but "localhost"
// (another host, a port, a user): our pages never run under an origin a link chose.
bool is_foreign_app_url(std::string_view url);

// The key of a request path: percent escapes decoded, "/" means "/index.html".
std::string asset_key_for_path(std::string_view url_path);
std::string_view content_type_for(std::string_view key);
AssetResponse serve_asset(const AssetLookup& lookup, std::string_view url_path);

}  // namespace harlune::platform
