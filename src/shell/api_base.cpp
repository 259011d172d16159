#include "shell/api_base.hpp"

#include "base/text.hpp"
#include "remote/probes.hpp"
#include "url/percent_encoding.hpp"
#include "url/url.hpp"

namespace harlune {

namespace {

// The bytes curl takes in a host name; it refuses the others that a URL host may hold.
constexpr url::ByteSet kHostNameBytes = url::code_points::ascii_alphanumeric.with("-._~");

// C0 controls, DEL and the C1 controls (U+0080 to U+009F, two bytes in UTF-8).
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) return true;
    if (byte == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

// An IPv6 address in brackets, or a name (IPv4 addresses are serialised as one).
bool is_plain_host(std::string_view host) {
  if (host.starts_with('[')) return true;
  for (const char c : host) {
    if (!kHostNameBytes.contains(c)) return false;
  }
  return true;
}

}  // namespace

Result<std::string> normalize_api_base(std::string_view text) {
  std::string address = remote::without_trailing_slashes(trim_unicode_white_space(text));
  if (address.empty()) return fail("api_base is empty");
  if (address.size() > kMaxApiBaseBytes) return fail("api_base is too long");
  // The URL parser drops tabs and line breaks; the address text would keep them.
  if (has_control_character(address)) return fail("api_base must not contain control characters");
  auto parsed = url::parse(address);
  if (!parsed) return fail("invalid api_base URL: " + parsed.error());
  if (parsed->scheme() != "http" && parsed->scheme() != "https") return fail("api_base must be http or https");
  if (!parsed->has_host() || parsed->host().empty()) return fail("api_base must include a host");
  // Paths are appended to the address; after a "?" or "#" they would not be paths.
  if (parsed->query() || parsed->fragment()) return fail("api_base must not have a query or fragment");
  if (!is_plain_host(parsed->host())) {
    return fail("api_base host must be an IP address or a name of letters, digits and -._~");
  }
  // The serialisation, not the typed text: curl reads a backslash, "%" escapes, short
  // IPv4 forms and a second "@" its own way, and would reach another host than we name.
  std::string serialized = remote::without_trailing_slashes(parsed->href());
  if (serialized.size() > kMaxApiBaseBytes) return fail("api_base is too long");
  return serialized;
}

}  // namespace harlune
