/*
 * Url getters that slice href_ using the offsets the parser stored, so no getter allocates. Each
 * component ends where the next recorded one begins: the path runs to the "?", or to the "#", or
 * to the end of the string.
 */
#include "url/url.hpp"

#include "url/percent_encoding.hpp"
#include "url/schemes.hpp"

namespace harlune::url {

std::uint32_t Url::pathname_end() const {
  if (c_.query_begin) return *c_.query_begin;
  if (c_.fragment_begin) return *c_.fragment_begin;
  return static_cast<std::uint32_t>(href_.size());
}

std::string_view Url::scheme() const { return slice(0, c_.scheme_end); }
std::string_view Url::protocol() const { return slice(0, c_.scheme_end + 1); }
std::string_view Url::username() const { return slice(c_.username_begin, c_.username_end); }
std::string_view Url::password() const { return slice(c_.password_begin, c_.password_end); }
bool Url::has_host() const { return c_.has_host; }
std::string_view Url::host() const { return c_.has_host ? slice(c_.host_begin, c_.host_end) : std::string_view(); }

std::string_view Url::host_with_port() const {
  return c_.has_host ? slice(c_.host_begin, c_.pathname_begin) : std::string_view();
}

std::optional<std::uint16_t> Url::port() const { return c_.port; }

// A stored port wins; otherwise a special scheme's default, and nullopt for "file" and for
// non-special schemes.
std::optional<std::uint16_t> Url::port_or_known_default() const {
  return c_.port ? c_.port : default_port(scheme());
}

std::string_view Url::pathname() const { return slice(c_.pathname_begin, pathname_end()); }
bool Url::has_opaque_path() const { return c_.opaque_path; }

std::optional<std::string_view> Url::query() const {
  if (!c_.query_begin) return std::nullopt;
  return slice(*c_.query_begin + 1, c_.fragment_begin.value_or(static_cast<std::uint32_t>(href_.size())));
}

std::optional<std::string_view> Url::fragment() const {
  if (!c_.fragment_begin) return std::nullopt;
  return slice(*c_.fragment_begin + 1, static_cast<std::uint32_t>(href_.size()));
}

std::string_view Url::search() const {
  const auto text = query();
  if (!text || text->empty()) return {};
  return slice(*c_.query_begin, c_.fragment_begin.value_or(static_cast<std::uint32_t>(href_.size())));
}

std::string_view Url::hash() const {
  const auto text = fragment();
  if (!text || text->empty()) return {};
  return slice(*c_.fragment_begin, static_cast<std::uint32_t>(href_.size()));
}

bool Url::is_special() const { return find_special_scheme(scheme()) != nullptr; }

std::optional<std::uint16_t> default_port(std::string_view scheme) {
  const SpecialScheme* special = find_special_scheme(scheme);
  return special ? special->default_port : std::nullopt;
}

std::string percent_decode(std::string_view input) {
  std::string decoded;
  decoded.reserve(input.size());
  append_percent_decoded(decoded, input);
  return decoded;
}

}  // namespace harlune::url
