#pragma once
// The URL Standard's code point sets and percent-encode sets, as compile-time byte tables.
// UTF-8 percent-encoding a code point encodes each of its bytes, so a set only needs to
// say which bytes it holds: every byte of a non-ASCII code point is above 0x7E and in
// every percent-encode set.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace harlune::url {

class ByteSet {
 public:
  constexpr bool contains(unsigned char byte) const { return (bits_[byte >> 6] >> (byte & 63)) & 1; }
  constexpr bool contains(char byte) const { return contains(static_cast<unsigned char>(byte)); }

  // Index of the first byte of `text` from `from` on that is in the set, or text.size().
  constexpr std::size_t find_first_in(std::string_view text, std::size_t from = 0) const {
    while (from < text.size() && !contains(text[from])) ++from;
    return from;
  }

  constexpr ByteSet with(std::string_view bytes) const {
    ByteSet result = *this;
    for (char byte : bytes) result.add(static_cast<unsigned char>(byte));
    return result;
  }
  constexpr ByteSet with_range(unsigned char first, unsigned char last) const {
    ByteSet result = *this;
    for (unsigned byte = first; byte <= last; ++byte) result.add(static_cast<unsigned char>(byte));
    return result;
  }

 private:
  constexpr void add(unsigned char byte) { bits_[byte >> 6] |= std::uint64_t{1} << (byte & 63); }
  std::array<std::uint64_t, 4> bits_{};
};

namespace code_points {

inline constexpr ByteSet c0_control = ByteSet{}.with_range(0x00, 0x1F);
inline constexpr ByteSet c0_control_or_space = c0_control.with(" ");
inline constexpr ByteSet ascii_tab_or_newline = ByteSet{}.with("\t\n\r");
// Where an authority or a path segment ends, in special and in other URLs.
inline constexpr ByteSet special_component_end = ByteSet{}.with("/\\?#");
inline constexpr ByteSet component_end = ByteSet{}.with("/?#");
inline constexpr ByteSet query_or_fragment_start = ByteSet{}.with("?#");
inline constexpr ByteSet ascii_digit = ByteSet{}.with_range('0', '9');
inline constexpr ByteSet ascii_hex_digit = ascii_digit.with_range('a', 'f').with_range('A', 'F');
inline constexpr ByteSet ascii_alpha = ByteSet{}.with_range('a', 'z').with_range('A', 'Z');
inline constexpr ByteSet ascii_alphanumeric = ascii_alpha.with_range('0', '9');
inline constexpr ByteSet scheme = ascii_alphanumeric.with("+-.");

inline constexpr ByteSet forbidden_host =
    ByteSet{}.with(std::string_view("\0\t\n\r #/:<>?@[\\]^|", 17));
inline constexpr ByteSet forbidden_domain = forbidden_host.with_range(0x00, 0x1F).with("%\x7F");

}  // namespace code_points

namespace percent_encode_sets {

inline constexpr ByteSet c0_control = code_points::c0_control.with_range(0x7F, 0xFF);
inline constexpr ByteSet fragment = c0_control.with(" \"<>`");
inline constexpr ByteSet query = c0_control.with(" \"#<>");
inline constexpr ByteSet special_query = query.with("'");
inline constexpr ByteSet path = query.with("?^`{}");
inline constexpr ByteSet userinfo = path.with("/:;=@[\\]|");
inline constexpr ByteSet component = userinfo.with("$%&+,");
inline constexpr ByteSet form_urlencoded = component.with("!'()~");

}  // namespace percent_encode_sets

// Appends `input` with every byte of `set` percent-encoded; runs outside the set are
// copied in one piece.
void append_percent_encoded(std::string& out, std::string_view input, const ByteSet& set);

// The value of an ASCII hex digit (caller has checked that it is one).
constexpr unsigned hex_digit_value(char digit) {
  if (digit <= '9') return static_cast<unsigned>(digit - '0');
  return static_cast<unsigned>((digit | 0x20) - 'a' + 10);
}

// Appends the percent-decoding of `input`: "%XX" with two hex digits becomes one byte.
void append_percent_decoded(std::string& out, std::string_view input);

}  // namespace harlune::url
