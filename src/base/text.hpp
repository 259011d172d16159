#pragma once

#include <charconv>
#include <optional>
#include <string>
#include <system_error>
#include <string_view>

namespace harlune {

// True for the code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t code_point);

// The text without leading and trailing White_Space characters (not just ASCII
// blanks: NBSP, the ideographic space and the line separators count too).
std::string_view trim_unicode_white_space(std::string_view text);

// The text with every ASCII control character (below U+0020, and DEL) written
// out as "\n", "\r", "\t" or "\xNN" (lower-case hex), so that it stays on one line.
std::string escape_control_characters(std::string_view text);

// The text with the ASCII letters A-Z in lower case; every other byte as it is.
std::string lower_ascii(std::string_view text);

// The whole text as a decimal number of type Number; nothing when it is empty, holds
// anything else or does not fit.
template <typename Number>
std::optional<Number> parse_decimal(std::string_view text) {
  Number value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace harlune
