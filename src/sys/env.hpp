#pragma once
// Reading this process's environment.

#include <optional>
#include <string>

namespace harlune::sys {

// The value as it is, bytes and all; nullopt when unset.
std::optional<std::string> env_raw(const char* name);

// The value when it is set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_unicode(const char* name);

// Set at all, an empty or non-UTF-8 value included.
bool env_present(const char* name);

}  // namespace harlune::sys
