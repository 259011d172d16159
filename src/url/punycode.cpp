/*
 * Punycode encoding and decoding of one label. The encoder copies the ASCII code points first and
 * then writes each remaining code point, in ascending order, as a variable-length base-36 delta.
 * The decoder reverses this, inserting each decoded code point at its computed position. The
 * threshold and adapt functions keep the digit weights on both sides in step. Every addition and
 * multiplication is checked so that 32-bit overflow returns nullopt.
 */
#include "url/punycode.hpp"

#include <algorithm>
#include <cstdint>
#include <limits>

namespace harlune::url {
namespace {

constexpr std::uint32_t base = 36;
constexpr std::uint32_t t_min = 1;
constexpr std::uint32_t t_max = 26;
constexpr std::uint32_t skew = 38;
constexpr std::uint32_t damp = 700;
constexpr std::uint32_t initial_bias = 72;
constexpr std::uint32_t initial_n = 128;
constexpr std::uint32_t max_value = std::numeric_limits<std::uint32_t>::max();

// Scales the last delta down (by damp the first time, by 2 after that), adds its share per code
// point, and counts the base-36 digits needed. The returned value is the bias for the next delta.
std::uint32_t adapt(std::uint32_t delta, std::uint32_t points, bool first_time) {
  delta = first_time ? delta / damp : delta / 2;
  delta += delta / points;
  std::uint32_t k = 0;
  while (delta > ((base - t_min) * t_max) / 2) {
    delta /= base - t_min;
    k += base;
  }
  return k + (base - t_min + 1) * delta / (delta + skew);
}

// Digit values 0–25 become "a"–"z" and 26–35 become "0"–"9"; 27 gives "1".
char encode_digit(std::uint32_t digit) { return static_cast<char>(digit < 26 ? 'a' + digit : '0' + (digit - 26)); }

std::optional<std::uint32_t> decode_digit(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint32_t>(c - '0' + 26);
  if (c >= 'a' && c <= 'z') return static_cast<std::uint32_t>(c - 'a');
  if (c >= 'A' && c <= 'Z') return static_cast<std::uint32_t>(c - 'A');
  return std::nullopt;
}

// Clamps k − bias into [t_min, t_max]. With bias 72: k 36 gives 1, k 84 gives 12, and k 108 gives
// 26.
std::uint32_t threshold(std::uint32_t k, std::uint32_t bias) {
  if (k <= bias) return t_min;
  if (k >= bias + t_max) return t_max;
  return k - bias;
}

}  // namespace

std::optional<std::string> punycode_encode(std::u32string_view input) {
  std::string output;
  for (char32_t c : input) {
    if (c < 0x80) output.push_back(static_cast<char>(c));
  }
  const auto basic_count = static_cast<std::uint32_t>(output.size());
  std::uint32_t handled = basic_count;
  if (basic_count > 0) output.push_back('-');
  std::uint32_t n = initial_n, delta = 0, bias = initial_bias;
  while (handled < input.size()) {
    std::uint32_t next = max_value;
    for (char32_t c : input) {
      if (c >= n && c < next) next = c;
    }
    // Checks that (next − n) × (handled + 1) still fits in delta before it is added.
    if (next - n > (max_value - delta) / (handled + 1)) return std::nullopt;
    delta += (next - n) * (handled + 1);
    n = next;
    for (char32_t c : input) {
      if (c < n && ++delta == 0) return std::nullopt;
      if (c != n) continue;
      std::uint32_t q = delta;
      for (std::uint32_t k = base;; k += base) {
        const std::uint32_t t = threshold(k, bias);
        if (q < t) break;
        output.push_back(encode_digit(t + (q - t) % (base - t)));
        q = (q - t) / (base - t);
      }
      output.push_back(encode_digit(q));
      bias = adapt(delta, handled + 1, handled == basic_count);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
  }
  return output;
}

// Only the last "-" separates the copied ASCII prefix, so "a-b-cd" keeps "a-b".
std::optional<std::u32string> punycode_decode(std::string_view input) {
  std::u32string output;
  const std::size_t delimiter = input.rfind('-');
  if (delimiter != std::string_view::npos) {
    for (char c : input.substr(0, delimiter)) {
      if (static_cast<unsigned char>(c) >= 0x80) return std::nullopt;
      output.push_back(static_cast<char32_t>(c));
    }
    input.remove_prefix(delimiter + 1);
  }
  std::uint32_t n = initial_n, i = 0, bias = initial_bias;
  std::size_t position = 0;
  while (position < input.size()) {
    const std::uint32_t old_i = i;
    std::uint32_t weight = 1;
    for (std::uint32_t k = base;; k += base) {
      if (position >= input.size()) return std::nullopt;
      const auto digit = decode_digit(input[position++]);
      if (!digit || *digit > (max_value - i) / weight) return std::nullopt;
      i += *digit * weight;
      const std::uint32_t t = threshold(k, bias);
      if (*digit < t) break;
      if (weight > max_value / (base - t)) return std::nullopt;
      weight *= base - t;
    }
    const auto length = static_cast<std::uint32_t>(output.size() + 1);
    bias = adapt(i - old_i, length, old_i == 0);
    if (i / length > max_value - n) return std::nullopt;
    n += i / length;
    i %= length;
    // Results beyond U+10FFFF or in the surrogate range are rejected, so the output holds only
    // valid scalar values.
    if (n > 0x10FFFF || (n >= 0xD800 && n <= 0xDFFF)) return std::nullopt;
    output.insert(output.begin() + i, static_cast<char32_t>(n));
    ++i;
  }
  return output;
}

}  // namespace harlune::url
