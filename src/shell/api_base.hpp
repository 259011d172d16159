#pragma once
// The gateway base address as the user or server.json gives it.

#include <string>
#include <string_view>

#include "base/result.hpp"

namespace harlune {

inline constexpr std::string_view kDefaultApiBase = "http://127.0.0.1:8766";

// Trims blanks and trailing slashes and checks that an http(s) URL with a host and
// neither query nor fragment nor control character is left. Returns that text as
// typed (case, port and path kept), not the parser's form.
Result<std::string> normalize_api_base(std::string_view text);

}  // namespace harlune
