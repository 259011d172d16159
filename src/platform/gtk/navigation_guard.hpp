#pragma once
// Keeps a window on the pages its application allows (AppSettings::page_navigation_allowed):
// a document its page asks for elsewhere goes to the opener, and the window keeps its page.
// Main thread only.

#include "platform/gtk/gtk_core.hpp"

namespace harlune::platform::gtk {

void guard_page_navigations(WindowRecord& record);

}  // namespace harlune::platform::gtk
