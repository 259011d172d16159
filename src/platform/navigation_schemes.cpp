#include "platform/navigation_schemes.hpp"

#include <algorithm>
#include <array>

#include "base/text.hpp"
#include "platform/page_api.hpp"
#include "url/percent_encoding.hpp"

namespace harlune::platform {

namespace {

constexpr std::size_t kShownSchemeLimit = 32;

// The scheme in lower case: a letter, then letters, digits, "+", "-" or ".", up to the
// first ":"; empty when the address does not start with one.
std::string scheme_of(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0 || !url::code_points::ascii_alpha.contains(url.front())) return "";
  const std::string_view scheme = url.substr(0, colon);
  const auto is_scheme_character = [](char c) { return url::code_points::scheme.contains(c); };
  if (!std::all_of(scheme.begin(), scheme.end(), is_scheme_character)) return "";
  return lower_ascii(scheme);
}

}  // namespace

SchemeRoute route_for_scheme(std::string_view url) {
  const std::string scheme = scheme_of(url);
  constexpr std::array<std::string_view, 5> shown{"http", "https", "about", "data", "blob"};
  if (scheme == app_scheme || std::find(shown.begin(), shown.end(), scheme) != shown.end()) return SchemeRoute::View;
  if (scheme == "mailto" || scheme == "tel") return SchemeRoute::DesktopHandler;
  return SchemeRoute::Refused;
}

std::string shown_scheme(std::string_view url) {
  const std::string scheme = scheme_of(url);
  // Letters, digits, "+", "-" and "." only (scheme_of): nothing to escape.
  if (scheme.empty()) return "an address without a scheme";
  if (scheme.size() > kShownSchemeLimit) return scheme.substr(0, kShownSchemeLimit) + "…:";
  return scheme + ":";
}

}  // namespace harlune::platform
