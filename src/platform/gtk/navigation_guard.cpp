#include "platform/gtk/navigation_guard.hpp"

#include <string>
#include <string_view>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "platform/launch_limit.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform::gtk {

namespace {

// "scheme://host[:port]": never a path or a query, which may carry what a page holds.
std::string shown_origin(const char* uri) {
  WebKitSecurityOrigin* origin = webkit_security_origin_new_for_uri(uri);
  char* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  std::string shown = text != nullptr ? escape_control_characters(text) : "an unknown origin";
  g_free(text);
  if (origin != nullptr) webkit_security_origin_unref(origin);
  return shown;
}

// Whether the window's current load, which its page started, may not end at `uri`.
// Loading the document shown again (a reload) stays where the window is.
bool leaves_for_another_site(const WindowRecord& record, const char* uri) {
  const auto& allowed = record.core->settings().page_navigation_allowed;
  if (!allowed || record.load.by_shell || uri == nullptr || uri == record.shown_url) return false;
  if (std::string_view(uri).starts_with(std::string(app_scheme) + ":")) return false;
  return !allowed(record.core->app(), uri);
}

void open_in_browser(WindowRecord& record, const char* uri) {
  const auto& opener_allows = record.core->settings().opener_url_allowed;
  if (!opener_allows || !opener_allows(uri)) {
    print_stderr_line("harlune-desktop: refused a navigation to " + shown_origin(uri));
    return;
  }
  const auto opened = record.core->open_with_default(uri);
  if (!opened && LaunchLimit::is_refusal(opened.error())) return;  // the limit has its own line for the burst
  const std::string line = "harlune-desktop: opening a page's navigation to " + shown_origin(uri) + " in the browser";
  print_stderr_line(opened ? line : line + " failed: " + escape_control_characters(opened.error()));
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

// A site that never answers gets no response to judge; WebKit would put its error page
// in the window's place.
gboolean divert_unanswered_document(WebKitWebView*, WebKitLoadEvent, char* failing_uri, GError* error,
                                    gpointer data) {
  // Ours (a diverted answer) or a load stopped for the next one.
  if (error->domain == WEBKIT_POLICY_ERROR) return FALSE;
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return FALSE;
  auto* record = static_cast<WindowRecord*>(data);
  if (!leaves_for_another_site(*record, failing_uri)) return FALSE;
  open_in_browser(*record, failing_uri);
  return TRUE;  // no error page: the window keeps its page
}

}  // namespace

void guard_page_navigations(WindowRecord& record) {
  g_signal_connect(record.view, "decide-policy", G_CALLBACK(divert_answered_document), &record);
  g_signal_connect(record.view, "load-failed", G_CALLBACK(divert_unanswered_document), &record);
}

}  // namespace harlune::platform::gtk
