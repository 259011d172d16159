#pragma once
// From the program's entry to the running event loop.

#include "config/builtin_config.hpp"
#include "frontend/embedded_asset_table.hpp"

namespace harlune {

// Builds the configuration and the application and runs it; never returns.
[[noreturn]] void run();

// Body of the configuration thread. Throws when a built-in value does not parse.
config::BuiltinAppConfig context_generation_thread(EmbeddedAssetTable assets);

using ConfigBuilder = config::BuiltinAppConfig (*)(EmbeddedAssetTable assets);

// Runs `build` on a thread with an 8 MiB stack and waits for it. When it throws, one
// line goes to standard error and the process ends with exit code 101.
config::BuiltinAppConfig build_config_on_big_stack(ConfigBuilder build = context_generation_thread);

}  // namespace harlune
