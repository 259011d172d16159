/*
 * Decides whether an invoke may run and whether the opener may open a URL. admit_invoke tries
 * resolve_command_access first, which checks the deny table, then the allow table, then each
 * entry's origin and labels through GrantOrigin::admits and labels_admitted. The returned pointers
 * refer into the capability, so it must outlive them.
 */
#include "config/command_access.hpp"

#include <algorithm>

namespace harlune::config {
namespace {

bool any_matches(const std::vector<Glob>& globs, std::string_view text) {
  return std::any_of(globs.begin(), globs.end(), [&](const Glob& glob) { return glob.matches(text); });
}

bool labels_admitted(const CommandGrant& grant, std::string_view window_label, std::string_view webview_label) {
  // Only one of the two label lists needs a match; a grant with no webview globs is decided by the
  // window label alone.
  return any_matches(grant.webview_globs, webview_label) || any_matches(grant.window_globs, window_label);
}

}  // namespace

bool GrantOrigin::admits(const InvokeOrigin& origin) const {
  // A Local grant admits only Local invokes; a Remote grant refuses a Local invoke, because
  // remote_url() is then null.
  if (is_local()) return origin.is_local();
  const url::Url* page_url = origin.remote_url();
  return page_url != nullptr && pattern_->admits(*page_url);
}

std::vector<const CommandGrant*> resolve_command_access(const CommandCapability& capability, std::string_view command,
                                                        std::string_view window_label, std::string_view webview_label,
                                                        const InvokeOrigin& origin) {
  std::vector<const CommandGrant*> admitting;
  // Denial is checked first, so a command listed in both tables is refused.
  if (capability.denied_commands.contains(command)) return admitting;
  auto entry = capability.allowed_commands.find(command);
  if (entry == capability.allowed_commands.end()) return admitting;
  for (const CommandGrant& grant : entry->second) {
    if (grant.origin.admits(origin) && labels_admitted(grant, window_label, webview_label)) {
      admitting.push_back(&grant);
    }
  }
  return admitting;
}

std::optional<std::vector<const CommandGrant*>> admit_invoke(const CommandCapability& capability,
                                                             std::string_view command, std::string_view window_label,
                                                             std::string_view webview_label,
                                                             const std::optional<InvokeOrigin>& origin) {
  if (origin) {
    auto admitting = resolve_command_access(capability, command, window_label, webview_label, *origin);
    // An empty result falls through, so a refused command is still accepted if it is the
    // channel-data fetch.
    if (!admitting.empty()) return admitting;
  }
  // An empty vector means accepted with no entry, which is distinct from nullopt, which means
  // refused.
  if (command == CHANNEL_DATA_FETCH_COMMAND) return std::vector<const CommandGrant*>();
  return std::nullopt;
}

bool opener_url_allowed(const OpenerUrlScope& scope, std::string_view url) {
  auto parsed = url::parse(url);
  if (!parsed) return false;
  // The globs see the parser's serialisation, not the text as given.
  const std::string& href = parsed->href();
  return any_matches(scope.allow, href) && !any_matches(scope.deny, href);
}

}  // namespace harlune::config
