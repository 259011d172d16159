#pragma once
// Punycode (RFC 3492), the encoding behind "xn--" labels.

#include <optional>
#include <string>
#include <string_view>

namespace harlune::url {

// Code points to Punycode (without the "xn--" prefix); nullopt on overflow.
std::optional<std::string> punycode_encode(std::u32string_view input);

// Punycode (without the "xn--" prefix) to code points; nullopt when invalid.
std::optional<std::u32string> punycode_decode(std::string_view input);

}  // namespace harlune::url
