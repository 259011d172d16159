#pragma once
// The gateway base address as the user or server.json gives it.

#include <cstddef>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "build_settings.hpp"

namespace harlune {

inline constexpr std::string_view kDefaultApiBase = build_settings::DEFAULT_LOCAL_API_BASE;
inline constexpr std::size_t kMaxApiBaseBytes = 2048;

// Trims blanks and trailing slashes and checks that an http(s) URL with a host and
// neither query nor fragment nor control character is left. Returns the URL
// parser's serialisation without trailing slashes, so curl, the web view and
// the files read one and the same address.
Result<std::string> normalize_api_base(std::string_view text);

}  // namespace harlune
