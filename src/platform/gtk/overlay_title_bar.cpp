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

}  // namespace

GtkHeaderBar* add_overlay_title_bar(GtkWindow* window, GtkWidget* content) {
  // A title-bar widget that never shows keeps the client-side decorations a header
  // bar as title bar gives (resize edges, the controls' window actions) without the
  // strip it would take above the content.
  gtk_window_set_titlebar(window, gtk_box_new(GTK_ORIENTATION_HORIZONTAL, 0));

  GtkWidget* bar = gtk_header_bar_new();
  gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), TRUE);
  gtk_widget_set_valign(bar, GTK_ALIGN_START);
  style_overlay_title_bars(bar);

  GtkWidget* overlay = gtk_overlay_new();
  gtk_container_add(GTK_CONTAINER(overlay), content);
  gtk_overlay_add_overlay(GTK_OVERLAY(overlay), bar);
  // The strip is the page's: presses reach the web view beneath, except where a
  // control of the bar stands (each has an input window of its own).
  gtk_overlay_set_overlay_pass_through(GTK_OVERLAY(overlay), bar, TRUE);
  gtk_container_add(GTK_CONTAINER(window), overlay);
  gtk_widget_show(bar);
  gtk_widget_show(overlay);
  return GTK_HEADER_BAR(bar);
}

}  // namespace harlune::platform::gtk
