#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace harlune {

// One diagnostic line on standard error, written in one piece and flushed, so lines
// of different threads never interleave.
inline void print_stderr_line(std::string_view line) {
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
  std::fflush(stderr);
}

}  // namespace harlune
