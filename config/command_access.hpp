#pragma once
// The access decision the platform's command gate reaches for every invoke,
// and the opener's URL check.

#include <optional>
#include <string_view>
#include <vector>

#include "config/command_capability.hpp"

namespace harlune::config {

// The platform's own channel-data fetch, which passes the gate without a grant.
inline constexpr std::string_view CHANNEL_DATA_FETCH_COMMAND = "plugin:__HARLUNE_INTERNALS__|fetch_channel_data";

// The entries of `command` (exact name) that admit the caller, in table order;
// empty when the command is denied, not in the table, or no entry admits it.
// The pointers refer into `capability`.
std::vector<const CommandGrant*> resolve_command_access(const CommandCapability& capability, std::string_view command,
                                                        std::string_view window_label, std::string_view webview_label,
                                                        const InvokeOrigin& origin);

// The gate's decision. Accepted: the entries that admit the caller, which go on with
// the invoke, or none for the channel-data fetch, which passes without a grant.
// Refused: nothing. A page whose address does not parse has no origin; it is refused
// every command but the channel-data fetch.
std::optional<std::vector<const CommandGrant*>> admit_invoke(const CommandCapability& capability,
                                                             std::string_view command, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const std::optional<InvokeOrigin>& origin);

// Whether the opener may open `url`: it must parse, and its serialisation must
// match an allow glob of `scope` and no deny glob.
bool opener_url_allowed(const OpenerUrlScope& scope, std::string_view url);

}  // namespace harlune::config
