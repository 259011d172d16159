/*
 * Installs refusals on WebKit views and contexts, and logs each one as a single standard-error
 * line naming only an origin. Downloads are cancelled at start, and again if a destination is
 * requested. Navigations and new-window requests to a foreign app URL are ignored. Authentication
 * challenges are cancelled without a dialog. `origin_of_uri` builds the origin text for these
 * lines and is also shared with other files.
 */
#include "platform/gtk/page_limits.hpp"

#include <string>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "platform/asset_serving.hpp"

namespace harlune::platform::gtk {

namespace {

// "scheme://host[:port]": never a path or a query, which may carry what a page holds.
// Takes the caller's reference to `origin`.
std::string origin_text(WebKitSecurityOrigin* origin) {
  // The caller's origin reference is consumed here; a null origin or a null string yields "an
  // unknown origin".
  char* text = origin != nullptr ? webkit_security_origin_to_string(origin) : nullptr;
  std::string shown = text != nullptr ? escape_control_characters(text) : "an unknown origin";
  g_free(text);
  if (origin != nullptr) webkit_security_origin_unref(origin);
  return shown;
}

}  // namespace

std::string origin_of_uri(const char* uri) {
  return origin_text(uri != nullptr ? webkit_security_origin_new_for_uri(uri) : nullptr);
}

namespace {

// Returning TRUE marks the destination decision as handled, and the download is cancelled without
// a destination ever being set.
gboolean refuse_destination(WebKitDownload* download, gchar*, gpointer) {
  webkit_download_cancel(download);
  return TRUE;  // handled: no destination is ever set, so nothing is written
}

void refuse_download(WebKitWebContext*, WebKitDownload* download, gpointer) {
  WebKitWebView* view = webkit_download_get_web_view(download);
  print_stderr_line("harlune-desktop: refused a download from " +
                    origin_of_uri(view != nullptr ? webkit_web_view_get_uri(view) : nullptr));
  // The cancel may reach the network process after it asks for a destination.
  g_signal_connect(download, "decide-destination", G_CALLBACK(refuse_destination), nullptr);
  // Cancel at once; the handler connected above covers a destination request that arrives before
  // the cancel takes effect.
  webkit_download_cancel(download);
}

gboolean refuse_foreign_app_page(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer) {
  // Only navigation and new-window decisions carry a request to check; responses pass through
  // untouched.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri == nullptr || !is_foreign_app_url(uri)) return FALSE;
  print_stderr_line("harlune-desktop: refused a navigation to " + origin_of_uri(uri));
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

gboolean refuse_authentication(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
  print_stderr_line("harlune-desktop: refused an authentication request from " +
                    origin_text(webkit_authentication_request_get_security_origin(request)));
  webkit_authentication_request_cancel(request);
  // Returning TRUE stops WebKit's default dialog for the challenge.
  return TRUE;  // no dialog
}

}  // namespace

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(refuse_download), nullptr);
}

void limit_page_powers(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(refuse_foreign_app_page), nullptr);
  g_signal_connect(view, "authenticate", G_CALLBACK(refuse_authentication), nullptr);
}

}  // namespace harlune::platform::gtk
