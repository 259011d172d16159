#include "url/idna.hpp"

#include <idn2.h>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

#include "url/ascii.hpp"
#include "url/percent_encoding.hpp"
#include "url/punycode.hpp"

namespace harlune::url {
namespace {

// UTS #46 maps these full stops to "." before it splits a domain into labels.
constexpr std::array<std::string_view, 4> label_separators = {".", "\xE3\x80\x82", "\xEF\xBC\x8E", "\xEF\xBD\xA1"};

// The code points that transitional processing maps away and non-transitional keeps.
constexpr std::array<char32_t, 4> deviation_characters = {0x00DF, 0x03C2, 0x200C, 0x200D};

// Blocks of right-to-left scripts: a label with any of them needs the bidi rule.
constexpr std::array<std::pair<char32_t, char32_t>, 5> right_to_left_blocks = {{
    {0x0590, 0x08FF},
    {0xFB1D, 0xFDFF},
    {0xFE70, 0xFEFF},
    {0x10800, 0x10FFF},
    {0x1E800, 0x1EFFF},
}};

// Cut points for a label that is too long for libidn2; see append_label_in_pieces.
constexpr std::size_t piece_length = 16;

std::size_t separator_length_at(std::string_view text, std::size_t index) {
  for (std::string_view separator : label_separators) {
    if (text.substr(index, separator.size()) == separator) return separator.size();
  }
  return 0;
}

std::optional<std::u32string> decode_utf8(std::string_view text) {
  std::u32string decoded;
  decoded.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    char32_t code_point;
    if (lead < 0x80) {
      length = 1;
      code_point = lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
      code_point = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      code_point = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      code_point = lead & 0x07;
    } else {
      return std::nullopt;
    }
    if (i + length > text.size()) return std::nullopt;
    for (std::size_t k = 1; k < length; ++k) {
      const auto continuation = static_cast<unsigned char>(text[i + k]);
      if ((continuation & 0xC0) != 0x80) return std::nullopt;
      code_point = (code_point << 6) | (continuation & 0x3F);
    }
    const bool overlong = (length == 3 && code_point < 0x800) || (length == 4 && code_point < 0x10000);
    const bool surrogate = code_point >= 0xD800 && code_point <= 0xDFFF;
    if (overlong || surrogate || code_point > 0x10FFFF) return std::nullopt;
    decoded.push_back(code_point);
    i += length;
  }
  return decoded;
}

bool has_deviation_character(std::u32string_view label) {
  return std::any_of(label.begin(), label.end(), [](char32_t c) {
    return std::find(deviation_characters.begin(), deviation_characters.end(), c) != deviation_characters.end();
  });
}

bool has_right_to_left_character(std::u32string_view label) {
  return std::any_of(label.begin(), label.end(), [](char32_t c) {
    return std::any_of(right_to_left_blocks.begin(), right_to_left_blocks.end(),
                       [c](const auto& block) { return c >= block.first && c <= block.second; });
  });
}

bool starts_with_ace_prefix(std::string_view label) {
  return label.size() >= 4 && ascii_lowercase(label[0]) == 'x' && ascii_lowercase(label[1]) == 'n' &&
         label[2] == '-' && label[3] == '-';
}

struct Idn2Result {
  int code = IDN2_OK;
  std::string ascii;
};

Idn2Result idn2_lookup(std::string_view label, int flags) {
  const std::string terminated(label);
  char* ascii = nullptr;
  const int code = idn2_lookup_u8(reinterpret_cast<const uint8_t*>(terminated.c_str()),
                                  reinterpret_cast<uint8_t**>(&ascii), flags | IDN2_NFC_INPUT);
  const std::unique_ptr<char, decltype(&idn2_free)> owned(ascii, &idn2_free);
  return code == IDN2_OK ? Idn2Result{code, ascii} : Idn2Result{code, {}};
}

// libidn2 judges a label by IDNA2008, which disallows symbols that UTS #46 keeps
// ("☃", "♥"). Its transitional mode judges by UTS #46 and differs from
// non-transitional processing only in the deviation characters, and it skips the
// bidi rule; so it decides the labels that have neither of those.
Idn2Result map_label(std::string_view label) {
  Idn2Result result = idn2_lookup(label, IDN2_NONTRANSITIONAL);
  if (result.code != IDN2_DISALLOWED) return result;
  const auto decoded_label = decode_utf8(label);
  if (!decoded_label || has_deviation_character(*decoded_label) || has_right_to_left_character(*decoded_label)) {
    return result;
  }
  return idn2_lookup(label, IDN2_TRANSITIONAL);
}

// Hyphens at the ends or in the third and fourth place, and labels past 63 bytes, are
// fine in URLs but rejected by libidn2. Such a label is mapped in pieces cut at its
// hyphens and between ASCII letters or digits (where mapping and normalisation cannot
// join neighbours), and the mapped pieces are joined and encoded here. Right-to-left
// labels are left out, since the bidi rule looks at the whole label.
bool append_label_in_pieces(std::string_view label, std::string& out) {
  const auto decoded_label = decode_utf8(label);
  if (!decoded_label || has_right_to_left_character(*decoded_label) || starts_with_ace_prefix(label)) return false;
  std::u32string mapped;
  std::size_t piece_begin = 0;
  auto map_piece = [&](std::size_t end) {
    const std::string_view piece = label.substr(piece_begin, end - piece_begin);
    piece_begin = end;
    if (piece.empty()) return true;
    const Idn2Result result = map_label(piece);
    if (result.code != IDN2_OK || result.ascii.find('.') != std::string::npos) return false;
    if (!starts_with_ace_prefix(result.ascii)) {
      mapped.append(result.ascii.begin(), result.ascii.end());
      return true;
    }
    const auto decoded = punycode_decode(std::string_view(result.ascii).substr(4));
    if (decoded) mapped.append(*decoded);
    return decoded.has_value();
  };
  for (std::size_t i = 0; i < label.size(); ++i) {
    if (label[i] == '-') {
      if (!map_piece(i)) return false;
      mapped.push_back(U'-');
      piece_begin = i + 1;
    } else if (i - piece_begin >= piece_length && code_points::ascii_alphanumeric.contains(label[i]) &&
               code_points::ascii_alphanumeric.contains(label[i - 1])) {
      if (!map_piece(i)) return false;
    }
  }
  if (!map_piece(label.size())) return false;
  if (std::all_of(mapped.begin(), mapped.end(), [](char32_t c) { return c < 0x80; })) {
    out.append(mapped.begin(), mapped.end());
    return true;
  }
  const auto encoded = punycode_encode(mapped);
  if (!encoded) return false;
  out.append("xn--").append(*encoded);
  return true;
}

bool append_label(std::string_view label, std::string& out) {
  // A plain ASCII label maps to its lower case and breaks no rule the URL Standard
  // checks; only "xn--" labels need decoding and validation.
  if (is_ascii(label) && !starts_with_ace_prefix(label)) {
    append_ascii_lowercase(out, label);
    return true;
  }
  if (label.find('\0') != std::string_view::npos) return false;
  const Idn2Result result = map_label(label);
  switch (result.code) {
    case IDN2_OK: out.append(result.ascii); return true;
    case IDN2_2HYPHEN:
    case IDN2_HYPHEN_STARTEND:
    case IDN2_TOO_BIG_LABEL:
    case IDN2_PUNYCODE_BIG_OUTPUT: return append_label_in_pieces(label, out);
    default: return false;
  }
}

}  // namespace

bool domain_to_ascii(std::string_view domain, std::string& out) {
  if (!decode_utf8(domain)) return false;
  std::size_t label_begin = 0;
  for (std::size_t i = 0; i <= domain.size();) {
    const std::size_t separator = i < domain.size() ? separator_length_at(domain, i) : 1;
    if (separator == 0) {
      ++i;
      continue;
    }
    const std::string_view label = domain.substr(label_begin, i - label_begin);
    if (!label.empty() && !append_label(label, out)) return false;
    if (i < domain.size()) out.push_back('.');
    i += separator;
    label_begin = i;
  }
  return true;
}

}  // namespace harlune::url
