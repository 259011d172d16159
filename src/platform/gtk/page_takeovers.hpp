#pragma once
// What a page may not put between the user and the window: a print dialog, full
// screen, or a prompt to stay on the page. Main thread only.

#include <webkit2/webkit2.h>

namespace harlune::platform::gtk {

// Refuses the view's print requests with one line on standard error, turns full
// screen off for its pages, and answers their "leave this page?" prompts with leave.
void refuse_page_takeovers(WebKitWebView* view);

}  // namespace harlune::platform::gtk
