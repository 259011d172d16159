/*
 * Writes JSON text and turns arbitrary bytes into well-formed UTF-8, replacing each maximal
 * ill-formed subpart with one U+FFFD.
 */
#include "base/json.hpp"

#include <cstdint>

namespace harlune {

std::string to_json_text(const Json& value) {
  // Indent -1 gives compact output, false keeps non-ASCII text unescaped, and replace swaps
  // invalid UTF-8 for U+FFFD instead of throwing.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string json_string(std::string_view text) { return to_json_text(Json(std::string(text))); }

bool starts_with_byte_order_mark(std::string_view text) { return text.starts_with("\xEF\xBB\xBF"); }

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

bool in(unsigned char byte, unsigned char low, unsigned char high) {
  return byte >= low && byte <= high;
}

// Length of the well-formed sequence at `pos`, or 0 with `consumed` set to the
// maximal subpart that has to be replaced by one U+FFFD.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t pos, std::size_t& consumed) {
  const auto lead = static_cast<unsigned char>(bytes[pos]);
  std::size_t needed = 0;
  // These are the limits on the second byte. E0 needs at least A0 and F0 at least 90, which
  // excludes overlong forms. ED stops at 9F, which excludes surrogates, and F4 stops at 8F, which
  // keeps the value at or below U+10FFFF.
  unsigned char second_low = 0x80, second_high = 0xBF;
  if (lead < 0x80) return 1;
  if (in(lead, 0xC2, 0xDF)) {
    needed = 1;
  } else if (in(lead, 0xE0, 0xEF)) {
    needed = 2;
    if (lead == 0xE0) second_low = 0xA0;
    if (lead == 0xED) second_high = 0x9F;
  } else if (in(lead, 0xF0, 0xF4)) {
    needed = 3;
    if (lead == 0xF0) second_low = 0x90;
    if (lead == 0xF4) second_high = 0x8F;
  } else {
    // C0, C1 and F5 to FF never start a sequence, so they are replaced one byte at a time.
    consumed = 1;
    return 0;
  }
  std::size_t seen = 1;
  for (std::size_t i = 1; i <= needed; ++i) {
    if (pos + i >= bytes.size()) break;
    const auto byte = static_cast<unsigned char>(bytes[pos + i]);
    const bool ok = i == 1 ? in(byte, second_low, second_high) : in(byte, 0x80, 0xBF);
    if (!ok) break;
    ++seen;
  }
  if (seen == needed + 1) return seen;
  // For example, E2 82 41 gives two bytes seen: both become one U+FFFD, and 41 is read next.
  consumed = seen;
  return 0;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t consumed = 0;
    const std::size_t length = valid_sequence_length(bytes, pos, consumed);
    if (length > 0) {
      text.append(bytes.substr(pos, length));
      pos += length;
    } else {
      text.append(kReplacement);
      pos += consumed;
    }
  }
  return text;
}

}  // namespace harlune
