#pragma once
// The overlay title bar: the window's content fills the whole window and a header bar
// with a transparent background lies over its top edge, so the page draws beneath
// it. The bar keeps the window controls; presses anywhere else on it go to the page,
// which moves the window itself where it wants to. Main thread only.

#include <gtk/gtk.h>

namespace harlune::platform::gtk {

// Puts `content` into `window`, under a new overlay title bar, and returns the bar.
GtkHeaderBar* add_overlay_title_bar(GtkWindow* window, GtkWidget* content);

}  // namespace harlune::platform::gtk
