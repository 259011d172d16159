#include "platform/asset_serving.hpp"

#include <array>
#include <utility>

namespace harlune::platform {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string decoded;
  decoded.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        decoded.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    decoded.push_back(text[i]);
  }
  return decoded;
}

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

std::string asset_key_for_path(std::string_view url_path) {
  std::string key = percent_decode(url_path);
  if (key.empty() || key.front() != '/') key.insert(key.begin(), '/');
  if (key == "/") key = "/index.html";
  return key;
}

std::string_view content_type_for(std::string_view key) {
  const auto dot = key.rfind('.');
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
  if (!content) return AssetResponse{404, "text/plain", "not found: " + key};
  return AssetResponse{200, content_type_for(key), std::string(*content)};
}

}  // namespace harlune::platform
