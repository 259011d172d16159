#include "platform/gtk/page_takeovers.hpp"

#include "base/stderr_line.hpp"
#include "platform/gtk/page_limits.hpp"

namespace harlune::platform::gtk {

namespace {

// WebKit's own print dialog runs a loop of its own, modal over the window, and the
// page's window.print() waits for it: a page printing in a loop would hold the
// window until the process is killed.
gboolean refuse_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
  print_stderr_line("harlune-desktop: refused a print request from " + origin_of_uri(webkit_web_view_get_uri(view)));
  return TRUE;  // handled: no dialog, and window.print() returns at once
}

// The shell's own navigations (the sign-in session, a reconnect) must not wait for
// the user, nor may a page keep the user on it.
gboolean leave_without_asking(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
  if (webkit_script_dialog_get_dialog_type(dialog) != WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM) return FALSE;
  webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
  return TRUE;
}

}  // namespace

void refuse_page_takeovers(WebKitWebView* view) {
  g_signal_connect(view, "print", G_CALLBACK(refuse_print), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(leave_without_asking), nullptr);
  // Off rather than refused on request: the Fullscreen API is then absent, which a
  // page can test for, instead of a request that never ends in full screen.
  webkit_settings_set_enable_fullscreen(webkit_web_view_get_settings(view), FALSE);
}

}  // namespace harlune::platform::gtk
