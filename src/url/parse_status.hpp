/*
 * The reasons a URL parse can fail, each paired with a fixed message that parse() turns into its
 * error text.
 */
#pragma once
// Why a URL did not parse, and the display text the application puts into its messages.

#include <string_view>

namespace harlune::url {

enum class ParseStatus {
  ok,
  relative_url_without_base,
  relative_url_with_opaque_base,
  empty_host,
  invalid_port,
  invalid_ipv4,
  invalid_ipv6,
  invalid_domain_character,
  invalid_host_character,
  invalid_idn,
  too_long,
};

constexpr std::string_view error_text(ParseStatus status) {
  switch (status) {
    case ParseStatus::ok: return "no error";
    case ParseStatus::relative_url_without_base: return "relative URL without a base";
    case ParseStatus::relative_url_with_opaque_base: return "relative URL with a base that has an opaque path";
    case ParseStatus::empty_host: return "empty host";
    case ParseStatus::invalid_port: return "invalid port number";
    case ParseStatus::invalid_ipv4: return "invalid IPv4 address";
    case ParseStatus::invalid_ipv6: return "invalid IPv6 address";
    case ParseStatus::invalid_domain_character: return "invalid domain character";
    case ParseStatus::invalid_host_character: return "invalid host character";
    case ParseStatus::invalid_idn: return "invalid international domain name";
    case ParseStatus::too_long: return "URL too long";
  }
  // Reached only for a value outside the enumerators, such as an integer cast to ParseStatus, so
  // every input still yields some message.
  return "invalid URL";
}

}  // namespace harlune::url
