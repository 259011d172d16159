#include "platform/gtk/overlay_title_bar.hpp"

namespace harlune::platform::gtk {
namespace {

// The bar's own surface goes, so the page shows through. The window controls get a
// light round backing: their dark symbols then stay visible over a dark page too.
constexpr const char* kOverlayStyle =
    "headerbar.overlay-title-bar, headerbar.overlay-title-bar:backdrop {"
    " background: none; border-color: transparent; box-shadow: none; }"
    " headerbar.overlay-title-bar button.titlebutton { background-color: rgba(255, 255, 255, 0.85); }";

// The controls are made by the header bar itself, and made anew when the desktop's
// button layout changes: the style reaches them from the screen.
void style_overlay_title_bars(GtkWidget* bar) {
  static bool installed = false;
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "overlay-title-bar");
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kOverlayStyle, -1, nullptr);
  gtk_style_context_add_provider_for_screen(gtk_widget_get_screen(bar), GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

// A press on the bar where no control is: what a window's own title bar does with it.
gboolean bar_pressed(GtkWidget* area, GdkEventButton* event, gpointer) {
  GtkWindow* window = GTK_WINDOW(gtk_widget_get_toplevel(area));
  if (event->button == GDK_BUTTON_PRIMARY && event->type == GDK_2BUTTON_PRESS) {
    if (gtk_window_is_maximized(window)) {
      gtk_window_unmaximize(window);
    } else {
      gtk_window_maximize(window);
    }
    return TRUE;
  }
  if (event->type != GDK_BUTTON_PRESS) return FALSE;
  if (event->button == GDK_BUTTON_PRIMARY) {
    gtk_window_begin_move_drag(window, static_cast<int>(event->button), static_cast<int>(event->x_root),
                               static_cast<int>(event->y_root), event->time);
    return TRUE;
  }
  if (event->button == GDK_BUTTON_SECONDARY) {
    return gdk_window_show_window_menu(gtk_widget_get_window(GTK_WIDGET(window)), reinterpret_cast<GdkEvent*>(event));
  }
  return FALSE;
}

}  // namespace

GtkHeaderBar* add_overlay_title_bar(GtkWindow* window, GtkWidget* content) {
  // A title-bar widget that never shows keeps the client-side decorations a header
  // bar as title bar gives (resize edges, the controls' window actions) without the
  // strip it would take above the content.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  style_overlay_title_bars(bar);

  // The header bar has no input window of its own: presses on its empty parts reach
  // this one, which lies beneath the controls.
  GtkWidget* grip = gtk_event_box_new();
  gtk_event_box_set_visible_window(GTK_EVENT_BOX(grip), FALSE);
  gtk_widget_set_valign(grip, GTK_ALIGN_START);
  gtk_container_add(GTK_CONTAINER(grip), bar);
  g_signal_connect(grip, "button-press-event", G_CALLBACK(bar_pressed), nullptr);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), grip);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(bar);
  gtk_widget_show(grip);
  gtk_widget_show(overlay);
  return GTK_HEADER_BAR(bar);
}

}  // namespace harlune::platform::gtk
