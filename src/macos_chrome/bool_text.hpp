#pragma once
// How the chrome writes a flag in its lines on standard error.

namespace harlune::macos_chrome {

inline const char* bool_text(bool value) { return value ? "true" : "false"; }

}  // namespace harlune::macos_chrome
