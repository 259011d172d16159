#pragma once
// The overlay title bar: the window's content fills the whole window and a header bar
// with a transparent background lies over its top edge, so the page draws beneath
// it. The bar keeps the window controls; presses anywhere else on it go to the page,
// which moves the window itself where it wants to. Main thread only.

#include <gtk/gtk.h>

namespace harlune::platform::gtk {

// The window controls' colours: their symbols, and their backing while the pointer is
// over them or presses them (none otherwise).
struct WindowControlsTint {
  GdkRGBA symbol;
  GdkRGBA backing;
};

// Until the page tells its tint the page is taken as light: dark grey symbols.
inline constexpr WindowControlsTint kLightPageControls{{0.12, 0.13, 0.15, 1.0}, {0.12, 0.13, 0.15, 0.08}};

// Puts `content` into `window`, under a new overlay title bar, and returns the bar.
// Its window controls start in kLightPageControls.
GtkHeaderBar* add_overlay_title_bar(GtkWindow* window, GtkWidget* content);

// Draws the window controls of a bar made by add_overlay_title_bar in `tint`, whatever
// the GTK theme, the controls that the bar makes anew later included.
void tint_window_controls(GtkHeaderBar* bar, const WindowControlsTint& tint);

}  // namespace harlune::platform::gtk
