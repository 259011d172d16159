#include "platform/gtk/navigation_guard.hpp"

#include <string>
#include <string_view>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "platform/gtk/page_limits.hpp"
#include "platform/launch_limit.hpp"
#include "platform/navigation_schemes.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform::gtk {

namespace {

bool is_our_page(const char* uri) {
  return uri != nullptr && std::string_view(uri).starts_with(std::string(app_scheme) + ":");
}

// Whether the window's current load, which its page started, may not end at `uri`.
// Loading the document shown again (a reload) stays where the window is.
bool leaves_for_another_site(const WindowRecord& record, const char* uri) {
  const auto& allowed = record.core->settings().page_navigation_allowed;
  if (!allowed || record.load.by_shell || uri == nullptr || uri == record.shown_url || is_our_page(uri)) return false;
  return !allowed(record.core->app(), uri);
}

// Hands `uri` to the desktop's opener; `line` says so once it went, or with why it failed.
// A refusal of the launch limit has the limit's own line, one for the burst.
void hand_off(WindowRecord& record, const char* uri, const std::string& line) {
  const auto opened = record.core->open_with_default(uri);
  if (!opened && LaunchLimit::is_refusal(opened.error())) return;
  print_stderr_line(opened ? line : line + " failed: " + escape_control_characters(opened.error()));
}

void open_in_browser(WindowRecord& record, const char* uri) {
  const auto& opener_allows = record.core->settings().opener_url_allowed;
  if (!opener_allows || !opener_allows(uri)) {
    print_stderr_line("harlune-desktop: refused a navigation to " + origin_of_uri(uri));
    return;
  }
  hand_off(record, uri, "harlune-desktop: opening a page's navigation to " + origin_of_uri(uri) + " in the browser");
}

// A mail or phone link goes to the desktop's handler for it; any other scheme the view
// cannot show goes nowhere. The line names the scheme alone: the rest may carry a code.
void hand_to_desktop_or_refuse(WindowRecord& record, const char* uri) {
  const auto& opener_allows = record.core->settings().opener_url_allowed;
  if (route_for_scheme(uri) != SchemeRoute::DesktopHandler || !opener_allows || !opener_allows(uri)) {
    print_stderr_line("harlune-desktop: refused a navigation to " + shown_scheme(uri) +
                      " (a scheme the window does not show)");
    return;
  }
  hand_off(record, uri,
           "harlune-desktop: opening a page's navigation to " + shown_scheme(uri) + " with the desktop's handler");
}

// WebKit would fail such a load and put its error page, which has no way back, in the
// window's place. Judged at the navigation action, which WebKit asks for again for each
// redirect: it does not say which frame navigates, so a frame's navigation gets the same
// answer (the schemes frames load, about, data and blob, go on).
gboolean keep_unshown_schemes_out(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || route_for_scheme(uri) == SchemeRoute::View) return FALSE;
  webkit_policy_decision_ignore(decision);
  hand_to_desktop_or_refuse(*static_cast<WindowRecord*>(data), uri);
  return TRUE;
}

// Judged at the response, the first moment WebKit says whether a document is the
// window's own (main frame) or a frame's: frames load from any site as before. A
// redirect is judged where it ends.
gboolean divert_answered_document(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer data) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
  if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
  auto* record = static_cast<WindowRecord*>(data);
  const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
  if (!leaves_for_another_site(*record, uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  open_in_browser(*record, uri);
  return TRUE;
}

// A failed load of the window's document never leaves WebKit's error page, which has no
// way back, in its place. A site that never answers gets no response to judge: a page's
// navigation to another site goes to the browser. Any other load the page started keeps
// the page it left, still running. A load the application asked for, or one whose
// document had replaced the page already, leaves nothing worth keeping: the application
// gets the page given up (the boot page with its Retry, in the shell).
gboolean keep_a_page_after_failed_load(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                       gpointer data) {
  // A load stopped for the next one, or one ignored at a policy decision: the window
  // keeps what it shows, and WebKit draws nothing.
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED) ||
      g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return FALSE;
  }
  auto* record = static_cast<WindowRecord*>(data);
  if (error->domain != WEBKIT_POLICY_ERROR && leaves_for_another_site(*record, failing_uri)) {
    open_in_browser(*record, failing_uri);
    return TRUE;
  }
  const std::string failure = origin_of_uri(failing_uri) + ": " + escape_control_characters(error->message);
  if (!record->load.by_shell && !record->load.committed) {
    print_stderr_line("harlune-desktop: a page's navigation failed (" + failure + "); the window keeps its page");
    return TRUE;
  }
  // The boot page is what the application falls back to; its own failure has nothing
  // behind it.
  if (is_our_page(failing_uri)) return FALSE;
  print_stderr_line("harlune-desktop: the page of window " + record->label + " could not be loaded (" + failure + ")");
  return record->core->page_given_up(record->label, PageLoss{PageLoss::Cause::LoadFailed, failure}) ? TRUE : FALSE;
}

}  // namespace

void guard_page_navigations(WindowRecord& record) {
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(keep_unshown_schemes_out), &record);
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(divert_answered_document), &record);
  g_signal_connect(record.view, "load-failed", G_CALLBACK(keep_a_page_after_failed_load), &record);
}

}  // namespace harlune::platform::gtk
