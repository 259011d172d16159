#pragma once
// ASCII helpers shared by the parser, the host parser and domain to ASCII.

#include <algorithm>
#include <string>
#include <string_view>

namespace harlune::url {

constexpr char ascii_lowercase(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

inline bool is_ascii(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

inline void append_ascii_lowercase(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size());
  for (char c : text) out.push_back(ascii_lowercase(c));
}

}  // namespace harlune::url
