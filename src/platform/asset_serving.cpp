/*
 * Turns a request path into an asset key, looks it up through the caller's AssetLookup, and
 * answers 200 with a type taken from the key's extension, or 404 when the lookup is empty or finds
 * nothing. is_foreign_app_url separately flags app-scheme URLs whose authority is not plain
 * localhost.
 */
#include "platform/asset_serving.hpp"

#include <array>
#include <utility>

#include "platform/invoke.hpp"
#include "platform/page_api.hpp"
#include "url/url.hpp"

namespace harlune::platform {

namespace {

// Suffixes are matched exactly and case-sensitively, dot included, so ".PNG" or ".gz" falls
// through to application/octet-stream.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> kContentTypes{{
    {".html", "text/html"},
    {".htm", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".jpg", "image/jpeg"},
    {".jpeg", "image/jpeg"},
    {".gif", "image/gif"},
    {".webp", "image/webp"},
    {".ico", "image/x-icon"},
    {".woff2", "font/woff2"},
    {".wasm", "application/wasm"},
    {".txt", "text/plain"},
}};

}  // namespace

bool is_foreign_app_url(std::string_view url) {
  const auto parsed = url::parse(url);
  // An unparsable URL counts as foreign exactly when classify_page_origin calls it local.
  if (!parsed) return classify_page_origin(url).local;  // ours, yet unreadable
  return parsed->scheme() == app_scheme &&
         (parsed->host() != "localhost" || parsed->port() || !parsed->username().empty() ||
          !parsed->password().empty());
}

std::string asset_key_for_path(std::string_view url_path) {
  std::string key = url::percent_decode(url_path);
  // A path without a leading slash gains one: "app.js" becomes "/app.js", and "" becomes "/",
  // which the next step turns into "/index.html".
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (key == "/") key = "/index.html";
  return key;
}

std::string_view content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
  // The dot counts only in the last path segment: in "/v1.2/readme" a slash follows it, so the
  // default type is returned.
  if (dot != std::string_view::npos && key.find('/', dot) == std::string_view::npos) {
    const auto extension = key.substr(dot);
    for (const auto& [suffix, type] : kContentTypes) {
      if (extension == suffix) return type;
    }
  }
  return "application/octet-stream";
}

AssetResponse serve_asset(const AssetLookup& lookup, std::string_view url_path) {
  const std::string key = asset_key_for_path(url_path);
  const auto content = lookup ? lookup(key) : std::nullopt;
  if (!content) return AssetResponse{404, "text/plain", "not found"};
  return AssetResponse{200, content_type_for(key), std::string(*content)};
}

}  // namespace harlune::platform
