/*
 * Trims Unicode White_Space from both ends of UTF-8 text, and also holds small ASCII helpers for
 * lowering case and escaping control bytes. Trimming decodes forward from the start. From the end
 * it walks back to a lead byte and decodes from there. Any byte run that does not decode stops
 * trimming on that side.
 */
#include "base/text.hpp"

#include <optional>

namespace harlune {

bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x0009: case 0x000A: case 0x000B: case 0x000C: case 0x000D:
    case 0x0020: case 0x0085: case 0x00A0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      // The range U+2000 to U+200A is covered here; U+200B is not White_Space.
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

struct Decoded {
  char32_t code_point;
  std::size_t length;
};

// The code point that starts at `pos`; nullopt for bytes that are not well-formed
// UTF-8 (which are never white space).
std::optional<Decoded> decode_at(std::string_view text, std::size_t pos) {
  const auto lead = static_cast<unsigned char>(text[pos]);
  std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
  if (length == 0 || pos + length > text.size()) return std::nullopt;
  // The mask keeps the lead byte's payload bits: 0x1F, 0x0F or 0x07 for a length of 2, 3 or 4. For
  // example, E3 80 80 gives 3, then 0xC0, then U+3000.
  char32_t code_point = length == 1 ? lead : lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[pos + i]);
    if ((byte & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (byte & 0x3F);
  }
  return Decoded{code_point, length};
}

// Start of the code point that ends right before `end`.
std::size_t previous_start(std::string_view text, std::size_t end) {
  // Steps back over at most three continuation bytes; the caller guarantees that end > 0.
  std::size_t pos = end - 1;
  while (pos > 0 && end - pos < 4 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}

}  // namespace

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto decoded = decode_at(text, begin);
    if (!decoded || !is_unicode_white_space(decoded->code_point)) break;
    begin += decoded->length;
  }
  std::size_t end = text.size();
  while (end > begin) {
    const std::size_t start = previous_start(text, end);
    const auto decoded = decode_at(text, start);
    // The decoded sequence must end exactly at end. Otherwise the bytes there were not one whole
    // code point, and trimming stops.
    if (!decoded || start + decoded->length != end || !is_unicode_white_space(decoded->code_point)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

std::string lower_ascii(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

std::string escape_control_characters(std::string_view text) {
  constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes from 0x80 up pass through, so UTF-8 text is kept; ESC, for example, becomes "\x1b".
    if (byte >= 0x20 && byte != 0x7F) {
      escaped += c;
    } else if (c == '\n') {
      escaped += "\\n";
    } else if (c == '\r') {
      escaped += "\\r";
    } else if (c == '\t') {
      escaped += "\\t";
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0x0F];
    }
  }
  return escaped;
}

}  // namespace harlune
