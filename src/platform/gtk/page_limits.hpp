#pragma once
// What no page may do, whatever WebKit would let it: save files, ask for passwords in
// a dialog of its own text, or load our scheme under another host. Each refusal is
// one line on standard error naming the origin. Main thread only.

#include <webkit2/webkit2.h>

#include <string>

namespace harlune::platform::gtk {

// "scheme://host[:port]" of a URI for a refusal line: never a path or a query, which
// may carry what a page holds.
std::string origin_of_uri(const char* uri);

// Cancels every download of the context's views before a destination is chosen.
void refuse_downloads(WebKitWebContext* context);
// Refuses the view's navigations to our scheme under another host, and cancels its
// authentication challenges without a dialog.
void limit_page_powers(WebKitWebView* view);

}  // namespace harlune::platform::gtk
