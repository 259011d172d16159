#pragma once
// JSON with keys kept in the order they were added, and the compact writer whose
// escaping is the minimum RFC 8259 asks for: quotation mark, reverse solidus, the
// short escapes for \b \f \n \r \t, lower-case \u00xx for other control characters;
// solidus and non-ASCII text stay as they are.

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace harlune {

using Json = nlohmann::ordered_json;

// Compact text of a JSON value; invalid UTF-8 inside strings becomes U+FFFD.
std::string to_json_text(const Json& value);

// True when the text begins with a UTF-8 byte-order mark. JSON's grammar allows
// only space, tab, CR and LF around a value, but the library's reader skips a
// leading mark unasked, so every reader of outside JSON checks this first.
bool starts_with_byte_order_mark(std::string_view text);

// The text as one JSON string literal, quotes included.
std::string json_string(std::string_view text);

// Bytes as UTF-8 text, every invalid sequence replaced by U+FFFD (maximal subparts,
// as the WHATWG decoder and the usual "lossy" conversions do).
std::string lossy_utf8(std::string_view bytes);

}  // namespace harlune
