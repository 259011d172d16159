#pragma once

#include <string>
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

}  // namespace harlune
