#pragma once
// The built-in access table: the application's manifest, the capability of
// window `main` and the opener's URL scope.

#include "config/command_capability.hpp"

namespace harlune::config {

// The permission "allow-host" with the thirteen host commands.
AppPermissionManifest make_app_permission_manifest();

// Every granted command with its six (or twice six) entries, every pattern
// compiled, and the opener scope under OPENER_SCOPE_KEY. Throws
// BuiltinConfigError if a built-in pattern does not compile.
CommandCapability make_command_capability();

}  // namespace harlune::config
