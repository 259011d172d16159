/*
 * Builds the web view's proxy settings from environment variables, reading the lower-case name of
 * each variable first. With neither http_proxy nor https_proxy set, the settings stay in Desktop
 * mode and no_proxy is never read. Otherwise the mode becomes Environment and the ignore list
 * holds the loopback hosts followed by the no_proxy entries.
 */
#include "platform/web_proxy.hpp"

#include <string_view>

#include "base/text.hpp"

namespace harlune::platform {
namespace {

// The lower-case name first, then the upper-case one; an empty value counts as unset.
std::string first_set(const EnvLookup& env, const char* lower, const char* upper) {
  for (const char* name : {lower, upper}) {
    // With http_proxy="" and HTTP_PROXY="p:3128", the result is "p:3128".
    if (auto value = env(name); value && !value->empty()) return *value;
  }
  return "";
}

}  // namespace

WebProxySettings web_proxy_settings(const EnvLookup& env) {
  WebProxySettings settings;
  settings.default_proxy = first_set(env, "http_proxy", "HTTP_PROXY");
  settings.https_proxy = first_set(env, "https_proxy", "HTTPS_PROXY");
  if (settings.default_proxy.empty() && settings.https_proxy.empty()) return settings;

  settings.mode = WebProxySettings::Mode::Environment;
  settings.ignore_hosts = {"localhost", "127.0.0.0/8", "::1"};
  const std::string no_proxy = first_set(env, "no_proxy", "NO_PROXY");
  std::string_view rest = no_proxy;
  // Entries are split on commas, trimmed and kept only if non-empty: " a, ,b," yields "a" and "b".
  while (!rest.empty()) {
    const auto comma = rest.find(',');
    const std::string_view entry = trim_unicode_white_space(rest.substr(0, comma));
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    if (!entry.empty()) settings.ignore_hosts.emplace_back(entry);
  }
  return settings;
}

}  // namespace harlune::platform
