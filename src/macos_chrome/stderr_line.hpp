#pragma once
// The chrome's lines on standard error, each written in one piece.

#include <cstdio>
#include <string>
#include <string_view>

namespace harlune::macos_chrome {

inline void write_stderr_line(std::string_view text) {
  std::string line(text);
  line += '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

inline const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace harlune::macos_chrome
