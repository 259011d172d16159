// The NSWindow stand-in's leading titlebar accessories, drawn with GTK widgets.

#include "platform/gtk/titlebar_accessories.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include "objc/appkit.hpp"
#include "platform/gtk/overlay_title_bar.hpp"

namespace harlune::platform::gtk {
namespace {

struct CursorArea {
  objc::NSRect rect;  // in the button's own, non-flipped coordinates
  std::string cursor_name;
};

// What a drawn button needs once it is on screen.
struct DrawnButton {
  objc::StrongRef button;  // the title bar keeps what it shows alive
  double height = 0.0;
  std::vector<CursorArea> cursor_areas;
};

int pixels(double points) { return static_cast<int>(std::lround(points)); }

std::string css_rgba(const objc::ColorComponents& color) {
  char text[64];
  std::snprintf(text, sizeof text, "rgba(%d,%d,%d,%.3f)", pixels(color.red * 255.0), pixels(color.green * 255.0),
                pixels(color.blue * 255.0), color.alpha);
  return text;
}

void add_css(GtkWidget* widget, const std::string& css) {
  GtkCssProvider* provider = gtk_css_provider_new();
  if (!gtk_css_provider_load_from_data(provider, css.c_str(), -1, nullptr)) {
    std::fprintf(stderr, "harlune-desktop: title-bar style rejected: %s\n", css.c_str());
  }
  gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                 GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
  g_object_unref(provider);
}

void click(GtkButton*, gpointer data) {
  objc::AutoreleasePool pool;
  objc::perform_click(static_cast<DrawnButton*>(data)->button.get());
}

// The cursor of the first cursor rectangle under the pointer, or the default one.
void update_cursor(GtkWidget* widget, const DrawnButton& drawn, double x, double y) {
  GdkWindow* window = gtk_button_get_event_window(GTK_BUTTON(widget));
  if (window == nullptr) return;
  const double view_y = drawn.height - y;
  GdkCursor* cursor = nullptr;
  for (const CursorArea& area : drawn.cursor_areas) {
    const objc::NSRect& r = area.rect;
    if (x >= r.origin.x && x < r.origin.x + r.size.width && view_y >= r.origin.y &&
        view_y < r.origin.y + r.size.height) {
      cursor = gdk_cursor_new_from_name(gtk_widget_get_display(widget), area.cursor_name.c_str());
      break;
    }
  }
  gdk_window_set_cursor(window, cursor);
  if (cursor != nullptr) g_object_unref(cursor);
}

gboolean pointer_moved(GtkWidget* widget, GdkEventMotion* event, gpointer data) {
  update_cursor(widget, *static_cast<DrawnButton*>(data), event->x, event->y);
  return FALSE;
}

gboolean pointer_entered(GtkWidget* widget, GdkEventCrossing* event, gpointer data) {
  update_cursor(widget, *static_cast<DrawnButton*>(data), event->x, event->y);
  return FALSE;
}

void free_drawn_button(gpointer data) { delete static_cast<DrawnButton*>(data); }

GtkWidget* draw_button(const objc::ButtonObject& state, objc::id button) {
  GtkWidget* widget = gtk_button_new();
  // The page keeps the keyboard: neither a click nor Tab gives a title-bar button key focus.
  gtk_widget_set_can_focus(widget, FALSE);
  const objc::NSSize size = state.frame.size;
  gtk_widget_set_size_request(widget, pixels(size.width), pixels(size.height));
  // Bordered only while hovered is what a flat GTK button does.
  gtk_button_set_relief(GTK_BUTTON(widget),
                        state.bordered && !state.shows_border_only_while_mouse_inside ? GTK_RELIEF_NORMAL
                                                                                      : GTK_RELIEF_NONE);
  // The frame is the whole button: no theme margin (a header bar's buttons get one) shrinks it.
  std::string button_css = "button { min-width: 0; min-height: 0; padding: 0; margin: 0; }";
  if (!state.bordered) {
    button_css +=
        " button, button:hover, button:active { border-color: transparent; background: none; box-shadow: none; }";
  } else if (state.bezel_color) {
    button_css += " button:hover, button:active { background-image: none; box-shadow: none; background-color: " +
                  css_rgba(objc::color_components(state.bezel_color.get())) + "; }";
  }
  add_css(widget, button_css);

  if (state.image) {
    const objc::ImageObject& symbol = objc::image_state(state.image.get());
    GtkWidget* image = gtk_image_new_from_icon_name(symbol.icon_name.c_str(), GTK_ICON_SIZE_BUTTON);
    // A button without a title is named by its image's description, as AppKit names it.
    if (symbol.accessibility_description) {
      atk_object_set_name(gtk_widget_get_accessible(widget),
                          objc::string_text(symbol.accessibility_description.get()).c_str());
    }
    if (state.content_tint_color) {
      add_css(image, "image { color: " + css_rgba(objc::color_components(state.content_tint_color.get())) + "; }");
    }
    gtk_container_add(GTK_CONTAINER(widget), image);
  }
  if (state.tool_tip) gtk_widget_set_tooltip_text(widget, objc::string_text(state.tool_tip.get()).c_str());

  auto* drawn = new DrawnButton{objc::StrongRef(button), size.height, {}};
  for (const objc::CursorRect& rect : state.cursor_rects) {
    drawn->cursor_areas.push_back({rect.rect, objc::cursor_css_name(rect.cursor.get())});
  }
  g_object_set_data_full(G_OBJECT(widget), "harlune-drawn-button", drawn, free_drawn_button);
  gtk_widget_add_events(widget, GDK_POINTER_MOTION_MASK | GDK_ENTER_NOTIFY_MASK);
  g_signal_connect(widget, "clicked", G_CALLBACK(click), drawn);
  g_signal_connect(widget, "motion-notify-event", G_CALLBACK(pointer_moved), drawn);
  g_signal_connect(widget, "enter-notify-event", G_CALLBACK(pointer_entered), drawn);
  return widget;
}

// The accessory view as a box of its width, its visible buttons placed by their
// frames. The box spans only the rows the buttons take and is centred in the bar, so
// the buttons share the window controls' centre line wherever they stand in the view.
GtkWidget* draw_accessory(objc::id view) {
  const objc::ViewObject& state = objc::view_state(view);
  const objc::NSSize size = state.frame.size;
  struct Placed {
    const objc::ButtonObject* state;
    objc::id button;
    double top;  // from the view's top edge: frames grow upwards from the bottom edge, GTK's from the top
  };
  std::vector<Placed> buttons;
  double rows_top = std::numeric_limits<double>::max();
  double rows_bottom = std::numeric_limits<double>::lowest();
  for (const objc::StrongRef& subview : state.subviews) {
    const auto* button = dynamic_cast<const objc::ButtonObject*>(subview.get());
    if (button == nullptr || button->hidden) continue;
    const double top = size.height - button->frame.origin.y - button->frame.size.height;
    buttons.push_back({button, subview.get(), top});
    rows_top = std::min(rows_top, top);
    rows_bottom = std::max(rows_bottom, top + button->frame.size.height);
  }
  if (buttons.empty()) rows_top = rows_bottom = 0.0;
  GtkWidget* box = gtk_fixed_new();
  gtk_widget_set_size_request(box, pixels(size.width), pixels(rows_bottom - rows_top));
  gtk_widget_set_valign(box, GTK_ALIGN_CENTER);
  for (const Placed& placed : buttons) {
    gtk_fixed_put(GTK_FIXED(box), draw_button(*placed.state, placed.button), pixels(placed.state->frame.origin.x),
                  pixels(placed.top - rows_top));
  }
  return box;
}

GdkRGBA gdk_color(const objc::ColorComponents& color) { return {color.red, color.green, color.blue, color.alpha}; }

// The window controls' tint, taken from the title-bar buttons: the symbol colour of
// the first tinted button (hidden ones count) and, under the pointer, that colour at
// the alpha of its bezel, whose own colour may still be the last installation's tint.
std::optional<WindowControlsTint> buttons_tint(objc::id ns_window) {
  for (const objc::StrongRef& controller : objc::window_state(ns_window).accessory_controllers) {
    const objc::StrongRef& view = objc::titlebar_accessory_state(controller.get()).view;
    if (!view) continue;
    for (const objc::StrongRef& subview : objc::view_state(view.get()).subviews) {
      const auto* button = dynamic_cast<const objc::ButtonObject*>(subview.get());
      if (button == nullptr || !button->content_tint_color) continue;
      WindowControlsTint tint{gdk_color(objc::color_components(button->content_tint_color.get())), {}};
      tint.backing = tint.symbol;
      tint.backing.alpha = button->bezel_color ? objc::color_components(button->bezel_color.get()).alpha
                                               : kLightPageControls.backing.alpha;
      return tint;
    }
  }
  return std::nullopt;
}

}  // namespace

TitlebarAccessories::TitlebarAccessories(GtkHeaderBar* bar, objc::id ns_window) : bar_(bar), ns_window_(ns_window) {
  objc::set_window_listener(ns_window_, [this](objc::id) { schedule_render(); });
}

TitlebarAccessories::~TitlebarAccessories() {
  objc::set_window_listener(ns_window_, {});
  if (pending_render_ != 0) g_source_remove(pending_render_);
  clear();
}

// Changes come in bursts (an installation makes dozens) and may come from inside a
// drawn button's own click; drawing once the burst is over keeps both cheap and safe.
void TitlebarAccessories::schedule_render() {
  if (pending_render_ == 0) pending_render_ = g_idle_add(&TitlebarAccessories::render_when_idle, this);
}

gboolean TitlebarAccessories::render_when_idle(gpointer self) {
  auto* accessories = static_cast<TitlebarAccessories*>(self);
  accessories->pending_render_ = 0;
  accessories->render();
  return G_SOURCE_REMOVE;
}

void TitlebarAccessories::render() {
  clear();
  // The window controls take the buttons' tint; without buttons they keep theirs.
  if (const auto tint = buttons_tint(ns_window_)) tint_window_controls(bar_, *tint);
  for (const objc::StrongRef& controller : objc::window_state(ns_window_).accessory_controllers) {
    const objc::TitlebarAccessoryObject& accessory = objc::titlebar_accessory_state(controller.get());
    // Only the leading edge has a place in a header bar.
    if (accessory.layout_attribute != objc::NSLayoutAttributeLeading || !accessory.view) continue;
    if (objc::view_state(accessory.view.get()).hidden) continue;
    GtkWidget* box = draw_accessory(accessory.view.get());
    g_object_ref_sink(box);
    gtk_header_bar_pack_start(bar_, box);
    gtk_widget_show_all(box);
    drawn_.push_back(box);
  }
}

void TitlebarAccessories::clear() {
  for (GtkWidget* box : drawn_) {
    gtk_widget_destroy(box);
    g_object_unref(box);
  }
  drawn_.clear();
}

}  // namespace harlune::platform::gtk
