/*
 * Decides which URLs count as gateway pages for window `main`, and shows the boot page with a
 * reason once a page is given up. A URL qualifies when it shares scheme, host and port with the
 * current API base, or when a remote origin pattern from the command capability admits it.
 * show_page_given_up navigates to the local boot page, then waits on a blocking task for its
 * boot-error listener before emitting the message.
 */
#include "shell/page_navigation.hpp"

#include <algorithm>
#include <string>

#include "base/stderr_line.hpp"
#include "platform/crash_counter.hpp"
#include "platform/page_api.hpp"
#include "remote/remote_state.hpp"
#include "shell/setup.hpp"
#include "url/url.hpp"

namespace harlune {
namespace {

// The crash counts come from CrashCounter: with a limit of 2 and a 60 s window, the text reads
// "crashed 3 times within 60 s".
std::string why_the_page_is_gone(const platform::PageLoss& loss) {
  using platform::CrashCounter;
  if (loss.cause == platform::PageLoss::Cause::LoadFailed) {
    return "The page could not be loaded (" + loss.detail +
           "). Retry to connect again; if it keeps failing, Open logs and report it.";
  }
  return "The page stopped working: it crashed " + std::to_string(CrashCounter::kReloadLimit + 1) +
         " times within " + std::to_string(CrashCounter::kWindow.count()) +
         " s. Retry to load it again; if it keeps crashing, Open logs and report it.";
}

// Compares scheme, host and port only; path, query and fragment play no part.
bool same_origin(const url::Url& a, const url::Url& b) {
  return a.scheme() == b.scheme() && a.host() == b.host() && a.port() == b.port();
}

// Any missing piece (no state, no address, an address that does not parse) yields false, never an
// error.
bool on_current_gateway(const platform::App& app, const url::Url& page) {
  const auto state = app.state<remote::RemoteState>();
  if (!state) return false;
  const auto api_base = remote::current_api_base(*state);
  if (!api_base) return false;
  const auto gateway = url::parse(*api_base);
  return gateway && same_origin(*gateway, page);
}

}  // namespace

std::vector<const config::RemoteOriginPattern*> access_rule_origins(const config::CommandCapability& capability) {
  std::vector<const config::RemoteOriginPattern*> patterns;
  for (const auto& [command, grants] : capability.allowed_commands) {
    for (const auto& grant : grants) {
      const config::RemoteOriginPattern* pattern = grant.origin.remote_pattern();
      // Duplicates are detected by pointer, so two equal patterns stored at different addresses
      // are both kept.
      if (pattern != nullptr && std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) {
        patterns.push_back(pattern);
      }
    }
  }
  return patterns;
}

bool is_gateway_page(const std::vector<const config::RemoteOriginPattern*>& rule_origins, const platform::App& app,
                     std::string_view url) {
  const auto page = url::parse(url);
  if (!page) return false;
  if (on_current_gateway(app, *page)) return true;
  return std::any_of(rule_origins.begin(), rule_origins.end(),
                     [&](const config::RemoteOriginPattern* pattern) { return pattern->admits(*page); });
}

void show_page_given_up(platform::WebviewWindow& window, const platform::PageLoss& loss) {
  // When the boot page cannot be shown, nothing is emitted, as no page would receive the error.
  if (auto shown = window.navigate(platform::app_url("index.html")); !shown) {
    print_stderr_line("harlune-desktop: cannot show the boot page: " + shown.error());
    return;
  }
  const platform::App app = window.app();
  // Off the main thread, waits up to kBootPageListenLimit for the boot page's listener so the
  // error is not emitted before the page listens. The emit is attempted even when the wait fails.
  app.runtime().spawn_blocking([app, message = why_the_page_is_gone(loss)] {
    (void)app.wait_for_page_listener("boot-error", kBootPageListenLimit);
    (void)emit_boot_error(app, message);
  });
}

}  // namespace harlune
