#pragma once
// The chrome's lines on standard error.

#include "base/stderr_line.hpp"

namespace harlune::macos_chrome {

inline const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace harlune::macos_chrome
