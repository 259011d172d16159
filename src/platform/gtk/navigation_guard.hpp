#pragma once
// Keeps a window on the pages its application allows (AppSettings::page_navigation_allowed):
// a document its page asks for elsewhere goes to the opener, and the window keeps its page.
// An address of a scheme the view does not show never replaces the page (mail and phone
// links go to the desktop's handler, the rest nowhere), and a failed load never leaves
// WebKit's error page in the window. Main thread only.

#include "platform/gtk/gtk_core.hpp"

namespace harlune::platform::gtk {

void guard_page_navigations(WindowRecord& record);

}  // namespace harlune::platform::gtk
