#pragma once
// URLs as the WHATWG URL Standard parses and serialises them.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.hpp"

namespace harlune::url {

class Url {
 public:
  // The serialisation (the `href`).
  const std::string& href() const { return href_; }

  std::string_view scheme() const;      // "http" (no colon)
  std::string_view protocol() const;    // "http:"
  std::string_view username() const;
  std::string_view password() const;
  bool has_host() const;                // false for a null host
  std::string_view host() const;        // the serialised host: "localhost", "127.0.0.1", "[::1]"; "" when null
  std::string_view host_with_port() const;  // the `host` getter: host plus ":port" when a port is set
  std::optional<std::uint16_t> port() const;  // absent when none or the scheme's default
  std::optional<std::uint16_t> port_or_known_default() const;
  std::string_view pathname() const;    // the path as serialised ("/a/b", or the opaque path)
  bool has_opaque_path() const;
  std::optional<std::string_view> query() const;     // without "?"; nullopt when null
  std::optional<std::string_view> fragment() const;  // without "#"; nullopt when null
  std::string_view search() const;      // "?q" or ""
  std::string_view hash() const;        // "#f" or ""
  bool is_special() const;

  // Implementation details: offsets into href_, set by the parser. Empty components
  // have begin == end; the port text runs from host_end to pathname_begin.
  struct Components {
    std::uint32_t scheme_end = 0;      // index of ':'
    std::uint32_t username_begin = 0, username_end = 0;
    std::uint32_t password_begin = 0, password_end = 0;
    std::uint32_t host_begin = 0, host_end = 0;
    bool has_host = false;
    std::optional<std::uint16_t> port;
    std::uint32_t pathname_begin = 0;             // after the "/." that guards a hostless "//" path
    std::optional<std::uint32_t> query_begin;     // index of '?'
    std::optional<std::uint32_t> fragment_begin;  // index of '#'
    bool opaque_path = false;
  };
  Url(std::string href, Components components) : href_(std::move(href)), c_(components) {}
  const Components& components() const { return c_; }

 private:
  std::string_view slice(std::uint32_t begin, std::uint32_t end) const {
    return std::string_view(href_).substr(begin, end - begin);
  }
  std::uint32_t pathname_end() const;

  std::string href_;
  Components c_;
};

// The basic URL parser with an optional base. The error text names what is wrong
// ("relative URL without a base", "invalid port number", …). The second form parses
// the base text first; a base that does not parse fails with "invalid base URL: …".
Result<Url> parse(std::string_view input, const Url* base = nullptr);
Result<Url> parse(std::string_view input, std::string_view base);

// Default port of a special scheme ("http" → 80, "https" → 443, …).
std::optional<std::uint16_t> default_port(std::string_view scheme);

// application/x-www-form-urlencoded parsing: name/value pairs, '+' as space,
// percent-decoded, invalid UTF-8 as U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_urlencoded(std::string_view input);

// Percent-decoding of bytes (invalid escapes stay as they are).
std::string percent_decode(std::string_view input);

}  // namespace harlune::url
