#pragma once
// What the platform needs of the built-in configuration.

#include <memory>
#include <optional>
#include <vector>

#include "config/builtin_config.hpp"
#include "platform/app.hpp"

namespace harlune {

// What an accepted invoke carries as its access entries (platform::Invocation::access_entries):
// the grants that admitted it, in table order; empty for the channel-data fetch.
using MatchedGrants = std::vector<const config::CommandGrant*>;

// Package information, the boot page's files, the access rule for every invoke, the
// opener's URL scope, where pages may take window `main`, the deep-link schemes and the window icon. The settings share
// `config`, which therefore lives as long as the application.
platform::AppSettings app_settings_from_config(std::shared_ptr<const config::BuiltinAppConfig> config);

// The gate's origin for a calling frame; nothing when a remote page's URL does not parse.
std::optional<config::InvokeOrigin> invoke_origin_for(const platform::PageOrigin& origin);

}  // namespace harlune
