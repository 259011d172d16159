#pragma once
// The per-user data directory of an application: $XDG_DATA_HOME/<identifier>,
// by default ~/.local/share/<identifier>, the home from the user database when
// HOME is unset.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "sys/env.hpp"

namespace harlune::platform {

using sys::EnvLookup;
using HomeLookup = std::function<std::optional<std::string>()>;

Result<std::string> resolve_data_dir(
    std::string_view identifier, const EnvLookup& env = sys::env_raw,
    const HomeLookup& user_database_home = [] { return sys::user_database_home(); });

}  // namespace harlune::platform
