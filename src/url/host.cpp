/*
 * Parses and serialises URL hosts. parse_host sends bracketed input to the IPv6 parser and opaque
 * hosts to a forbidden-character check with percent-encoding. Every other host is percent-decoded,
 * lowercased or converted by domain_to_ascii, and checked for forbidden domain characters. When
 * its last label looks numeric, the IPv4 parser replaces the domain text in `out` with dotted
 * decimal. Every parser appends to the caller's string, so a failure can leave part of a host
 * there.
 */
#include "url/host.hpp"

#include <algorithm>
#include <charconv>

#include "url/ascii.hpp"
#include "url/idna.hpp"
#include "url/percent_encoding.hpp"

namespace harlune::url {
namespace {

// Numbers past 2^32 fail every later check, so growth stops there instead of overflowing.
constexpr std::uint64_t ipv4_number_ceiling = std::uint64_t{1} << 33;

// A "0x" or "0X" prefix selects hex, and a leading '0' on two or more characters selects octal.
// "0x1A" gives 26 and "010" gives 8, "09" fails because 9 is no octal digit, and a bare "0x" gives
// 0 since no digits follow.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view input) {
  if (input.empty()) return std::nullopt;
  unsigned radix = 10;
  if (input.size() >= 2 && input[0] == '0' && (input[1] == 'x' || input[1] == 'X')) {
    input.remove_prefix(2);
    radix = 16;
  } else if (input.size() >= 2 && input[0] == '0') {
    input.remove_prefix(1);
    radix = 8;
  }
  std::uint64_t value = 0;
  for (char c : input) {
    unsigned digit;
    if (radix == 16 && code_points::ascii_hex_digit.contains(c)) {
      digit = hex_digit_value(c);
    } else if (code_points::ascii_digit.contains(c) && static_cast<unsigned>(c - '0') < radix) {
      digit = static_cast<unsigned>(c - '0');
    } else {
      return std::nullopt;
    }
    // The clamp keeps the arithmetic within 64 bits: at most 2^33 * 16 + 15 before clamping.
    value = std::min(value * radix + digit, ipv4_number_ceiling);
  }
  return value;
}

// Opaque hosts of non-special schemes get neither lowercasing nor IDNA, only rejection of
// forbidden host code points and encoding by the c0_control set.
ParseStatus parse_opaque_host(std::string_view input, std::string& out) {
  for (char c : input) {
    if (code_points::forbidden_host.contains(c)) return ParseStatus::invalid_host_character;
  }
  append_percent_encoded(out, input, percent_encode_sets::c0_control);
  return ParseStatus::ok;
}

ParseStatus parse_domain(std::string_view input, std::string& out) {
  std::string decoded;
  std::string_view domain = input;
  // Decoding only when a '%' is present spares a copy for most hosts.
  if (input.find('%') != std::string_view::npos) {
    append_percent_decoded(decoded, input);
    domain = decoded;
  }
  const std::size_t begin = out.size();
  if (is_ascii(domain)) {
    append_ascii_lowercase(out, domain);
  } else if (!domain_to_ascii(domain, out)) {
    return ParseStatus::invalid_idn;
  }
  const std::string_view ascii_domain = std::string_view(out).substr(begin);
  // Empty input, or a domain that converts to nothing, ends up here as invalid_idn.
  if (ascii_domain.empty()) return ParseStatus::invalid_idn;
  if (std::any_of(ascii_domain.begin(), ascii_domain.end(),
                  [](char c) { return code_points::forbidden_domain.contains(c); })) {
    return ParseStatus::invalid_domain_character;
  }
  if (!ends_in_a_number(ascii_domain)) return ParseStatus::ok;
  const auto address = parse_ipv4(ascii_domain);
  if (!address) return ParseStatus::invalid_ipv4;
  out.resize(begin);
  serialize_ipv4(*address, out);
  return ParseStatus::ok;
}

}  // namespace

ParseStatus parse_host(std::string_view input, bool is_opaque, std::string& out) {
  if (!input.empty() && input.front() == '[') {
    // A lone "[" (size 1) or a missing closing bracket fails here.
    if (input.size() < 2 || input.back() != ']') return ParseStatus::invalid_ipv6;
    const auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return ParseStatus::invalid_ipv6;
    out.push_back('[');
    serialize_ipv6(*address, out);
    out.push_back(']');
    return ParseStatus::ok;
  }
  if (is_opaque) return parse_opaque_host(input, out);
  return parse_domain(input, out);
}

bool ends_in_a_number(std::string_view domain) {
  if (domain.empty()) return false;
  if (domain.back() == '.') domain.remove_suffix(1);
  // With no dot, rfind returns npos and npos + 1 wraps to 0, so the whole domain is the last
  // label. "example.0x10" counts as numeric, "example.com" does not.
  const std::string_view last = domain.substr(domain.rfind('.') + 1);
  if (!last.empty() &&
      std::all_of(last.begin(), last.end(), [](char c) { return code_points::ascii_digit.contains(c); })) {
    return true;
  }
  return parse_ipv4_number(last).has_value();
}

// One trailing dot is dropped. A fifth part or an empty part, as in "1..2", fails.
std::optional<std::uint32_t> parse_ipv4(std::string_view input) {
  if (!input.empty() && input.back() == '.') input.remove_suffix(1);
  std::array<std::uint64_t, 4> numbers{};
  std::size_t count = 0;
  while (true) {
    if (count == numbers.size()) return std::nullopt;
    const std::size_t dot = input.find('.');
    const auto number = parse_ipv4_number(input.substr(0, dot));
    if (!number) return std::nullopt;
    numbers[count++] = *number;
    if (dot == std::string_view::npos) break;
    input.remove_prefix(dot + 1);
  }
  for (std::size_t i = 0; i + 1 < count; ++i) {
    if (numbers[i] > 255) return std::nullopt;
  }
  const std::uint64_t last = numbers[count - 1];
  // The last part fills the bytes the earlier parts leave, so it must be below 2^(8 * (5 -
  // count)). For "1.2" that allows up to 16777215.
  if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
  std::uint64_t address = last;
  // Part i takes one byte from the top, shifted left by 8 * (3 - i).
  for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
  return static_cast<std::uint32_t>(address);
}

std::optional<Ipv6Address> parse_ipv6(std::string_view input) {
  Ipv6Address address{};
  std::size_t piece_index = 0;
  std::optional<std::size_t> compress;
  std::size_t pointer = 0;
  auto at = [&](std::size_t index) -> int {
    return index < input.size() ? static_cast<unsigned char>(input[index]) : -1;
  };
  auto is_digit = [](int c) { return c >= '0' && c <= '9'; };
  auto is_hex = [](int c) { return c >= 0 && code_points::ascii_hex_digit.contains(static_cast<unsigned char>(c)); };

  // A leading ':' must start "::".
  if (at(pointer) == ':') {
    if (at(pointer + 1) != ':') return std::nullopt;
    pointer += 2;
    compress = ++piece_index;
  }
  while (at(pointer) != -1) {
    if (piece_index == 8) return std::nullopt;
    if (at(pointer) == ':') {
      if (compress) return std::nullopt;
      ++pointer;
      compress = ++piece_index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits make one piece. In "12345" the pointer is left on '5', which fails
    // the ':' check below.
    while (length < 4 && is_hex(at(pointer))) {
      value = value * 16 + hex_digit_value(static_cast<char>(at(pointer)));
      ++pointer;
      ++length;
    }
    // The digits just read begin an embedded IPv4 address, so the pointer steps back to reread
    // them as decimal. The address needs the last two pieces, hence piece_index must be at most 6.
    if (at(pointer) == '.') {
      if (length == 0) return std::nullopt;
      pointer -= length;
      if (piece_index > 6) return std::nullopt;
      int numbers_seen = 0;
      while (at(pointer) != -1) {
        std::optional<unsigned> ipv4_piece;
        if (numbers_seen > 0) {
          if (at(pointer) != '.' || numbers_seen >= 4) return std::nullopt;
          ++pointer;
        }
        if (!is_digit(at(pointer))) return std::nullopt;
        while (is_digit(at(pointer))) {
          const unsigned number = static_cast<unsigned>(at(pointer) - '0');
          if (!ipv4_piece) {
            ipv4_piece = number;
          } else if (*ipv4_piece == 0) {
            return std::nullopt;
          } else {
            ipv4_piece = *ipv4_piece * 10 + number;
          }
          if (*ipv4_piece > 255) return std::nullopt;
          ++pointer;
        }
        // Two decimal parts fill one 16-bit piece: "1.2" gives 0x0102.
        address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
      }
      if (numbers_seen != 4) return std::nullopt;
      break;
    }
    if (at(pointer) == ':') {
      ++pointer;
      // A single ':' at the end, as in "1::2:", fails.
      if (at(pointer) == -1) return std::nullopt;
    } else if (at(pointer) != -1) {
      return std::nullopt;
    }
    address[piece_index++] = static_cast<std::uint16_t>(value);
  }
  if (compress) {
    // Pieces written after "::" move to the end, from the back. In "1::2", compress is 2 and
    // piece_index is 3, so address[2] swaps into address[7].
    std::size_t swaps = piece_index - *compress;
    piece_index = 7;
    while (piece_index != 0 && swaps > 0) {
      std::swap(address[piece_index], address[*compress + swaps - 1]);
      --piece_index;
      --swaps;
    }
  } else if (piece_index != 8) {
    return std::nullopt;
  }
  return address;
}

void serialize_ipv4(std::uint32_t address, std::string& out) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    char octet[3];
    out.append(octet, std::to_chars(octet, octet + sizeof octet, (address >> shift) & 0xFF).ptr);
    if (shift != 0) out.push_back('.');
  }
}

void serialize_ipv6(const Ipv6Address& address, std::string& out) {
  // The first longest run of two or more zero pieces is compressed to "::".
  std::optional<std::size_t> compress;
  // Starting at 1 with a strict '>' is what skips single zeros and keeps the first of equal runs.
  std::size_t longest = 1;
  for (std::size_t i = 0; i < address.size();) {
    if (address[i] != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < address.size() && address[end] == 0) ++end;
    if (end - i > longest) {
      longest = end - i;
      compress = i;
    }
    i = end;
  }
  for (std::size_t i = 0; i < address.size(); ++i) {
    if (compress && i == *compress) {
      // At index 0 no earlier piece wrote a ':', so "::" is needed; otherwise one ':' completes
      // it. [1,0,0,0,0,0,0,2] gives "1::2", and a run to the end gives "1::".
      out.append(i == 0 ? "::" : ":");
      i += longest - 1;
      continue;
    }
    char text[4];
    // Lowercase hex without leading zeros; four characters suffice for 16 bits.
    const auto end = std::to_chars(text, text + sizeof text, address[i], 16).ptr;
    out.append(text, end);
    if (i != 7) out.push_back(':');
  }
}

}  // namespace harlune::url
