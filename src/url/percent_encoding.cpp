/*
 * Percent-encoding and percent-decoding of byte runs. Both functions copy stretches of unchanged
 * bytes with a single append and treat only single bytes specially: a byte in the set becomes a
 * three-character uppercase escape, and a valid "%XX" becomes one byte.
 */
#include "url/percent_encoding.hpp"

namespace harlune::url {
namespace {

void append_percent_encoded_byte(std::string& out, unsigned char byte) {
  constexpr char upper_hex_digits[] = "0123456789ABCDEF";
  // The high nibble picks the first digit and the low nibble the second, so 0xE9 gives "%E9" and a
  // space gives "%20".
  const char escape[3] = {'%', upper_hex_digits[byte >> 4], upper_hex_digits[byte & 15]};
  out.append(escape, 3);
}

}  // namespace

void append_percent_encoded(std::string& out, std::string_view input, const ByteSet& set) {
  std::size_t run_begin = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (!set.contains(input[i])) continue;
    out.append(input.data() + run_begin, i - run_begin);
    append_percent_encoded_byte(out, static_cast<unsigned char>(input[i]));
    run_begin = i + 1;
  }
  out.append(input.data() + run_begin, input.size() - run_begin);
}

void append_percent_decoded(std::string& out, std::string_view input) {
  std::size_t run_begin = 0;
  // A "%" needs two more bytes after it, so the loop stops three bytes from the end. "a%4" and
  // "%zz" are copied unchanged. After a decode, i skips the two hex digits.
  for (std::size_t i = 0; i + 2 < input.size(); ++i) {
    if (input[i] != '%' || !code_points::ascii_hex_digit.contains(input[i + 1]) ||
        !code_points::ascii_hex_digit.contains(input[i + 2])) {
      continue;
    }
    out.append(input.data() + run_begin, i - run_begin);
    out.push_back(static_cast<char>(hex_digit_value(input[i + 1]) * 16 + hex_digit_value(input[i + 2])));
    i += 2;
    run_begin = i + 1;
  }
  out.append(input.data() + run_begin, input.size() - run_begin);
}

}  // namespace harlune::url
