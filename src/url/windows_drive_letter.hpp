#pragma once
// The Windows drive letter rules of file URLs ("C:" and the legacy "C|").

#include <string_view>

#include "url/percent_encoding.hpp"

namespace harlune::url {

inline bool is_windows_drive_letter(std::string_view text) {
  return text.size() == 2 && code_points::ascii_alpha.contains(text[0]) && (text[1] == ':' || text[1] == '|');
}

inline bool is_normalized_windows_drive_letter(std::string_view text) {
  return is_windows_drive_letter(text) && text[1] == ':';
}

inline bool starts_with_windows_drive_letter(std::string_view text) {
  if (text.size() < 2 || !is_windows_drive_letter(text.substr(0, 2))) return false;
  return text.size() == 2 || text[2] == '/' || text[2] == '\\' || text[2] == '?' || text[2] == '#';
}

}  // namespace harlune::url
