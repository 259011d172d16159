#include "platform/gtk/overlay_title_bar.hpp"

#include <string>

namespace harlune::platform::gtk {
namespace {

// The bar's own surface goes, so the page shows through.
constexpr const char* kOverlayStyle =
    "headerbar.overlay-title-bar, headerbar.overlay-title-bar:backdrop {"
    " background: none; border-color: transparent; box-shadow: none; }";

constexpr const char* kControlsProviderKey = "harlune-window-controls-style";

void add_screen_style(GdkScreen* screen, GtkCssProvider* provider) {
  gtk_style_context_add_provider_for_screen(screen, GTK_STYLE_PROVIDER(provider),
                                            GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

void style_overlay_title_bars(GtkWidget* bar) {
  static bool installed = false;
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), "overlay-title-bar");
  if (installed) return;
  installed = true;
  GtkCssProvider* provider = gtk_css_provider_new();
  gtk_css_provider_load_from_data(provider, kOverlayStyle, -1, nullptr);
  add_screen_style(gtk_widget_get_screen(bar), provider);
  g_object_unref(provider);
}

struct ControlsStyle {
  GtkCssProvider* provider;
  GdkScreen* screen;
  std::string bar_class;  // names this bar alone
};

void remove_controls_style(gpointer data) {
  auto* style = static_cast<ControlsStyle*>(data);
  gtk_style_context_remove_provider_for_screen(style->screen, GTK_STYLE_PROVIDER(style->provider));
  g_object_unref(style->provider);
  delete style;
}

// The header bar makes its controls itself, and makes them anew when the desktop's
// button layout or the window's state changes: a style for the screen, aimed at this
// bar's class, reaches every one of them. Being the application's, it wins over the
// theme's colours, a dark theme's light symbols included.
void give_controls_own_style(GtkWidget* bar) {
  static unsigned bars_made = 0;
  auto* style = new ControlsStyle{gtk_css_provider_new(), gtk_widget_get_screen(bar),
                                  "overlay-title-bar-" + std::to_string(++bars_made)};
  gtk_style_context_add_class(gtk_widget_get_style_context(bar), style->bar_class.c_str());
  add_screen_style(style->screen, style->provider);
  g_object_set_data_full(G_OBJECT(bar), kControlsProviderKey, style, remove_controls_style);
}

std::string css_color(const GdkRGBA& color) {
  gchar* text = gdk_rgba_to_string(&color);
  std::string css = text;
  g_free(text);
  return css;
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
  give_controls_own_style(bar);
  tint_window_controls(GTK_HEADER_BAR(bar), kLightPageControls);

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

void tint_window_controls(GtkHeaderBar* bar, const WindowControlsTint& tint) {
  const auto* style = static_cast<ControlsStyle*>(g_object_get_data(G_OBJECT(bar), kControlsProviderKey));
  if (style == nullptr) return;
  const std::string controls = "headerbar." + style->bar_class + " button.titlebutton";
  const std::string css = controls + ", " + controls + " image { color: " + css_color(tint.symbol) +
                          "; background: none; border-color: transparent; box-shadow: none; text-shadow: none;"
                          " -gtk-icon-shadow: none; }\n" +
                          controls + ":hover, " + controls + ":active { background-color: " +
                          css_color(tint.backing) + "; }";
  gtk_css_provider_load_from_data(style->provider, css.c_str(), -1, nullptr);
}

}  // namespace harlune::platform::gtk
