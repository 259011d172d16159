#pragma once
// Reading this process's environment, and the user's home where HOME is unset.

#include <sys/types.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <string>

namespace harlune::sys {

// The value as it is, bytes and all; nullopt when unset.
std::optional<std::string> env_raw(const char* name);

// A way to read the environment that tests can replace; env_raw is the real one.
using EnvLookup = std::function<std::optional<std::string>(const char* name)>;

// The value when it is set and valid UTF-8; nullopt otherwise.
std::optional<std::string> env_unicode(const char* name);

// Set at all, an empty or non-UTF-8 value included.
bool env_present(const char* name);

// The home folder the user database names for `uid` (what GLib falls back on when
// HOME is unset); nullopt when it has no entry for `uid` or the entry names no
// absolute folder.
std::optional<std::string> user_database_home(uid_t uid = ::getuid());

}  // namespace harlune::sys
