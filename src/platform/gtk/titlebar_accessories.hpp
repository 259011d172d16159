#pragma once
// Draws the leading titlebar accessories of a window's NSWindow stand-in into its
// header bar: each accessory view as a fixed-size box, its visible buttons at their
// frames with their themed icons, tints, tooltips, hover-only borders and cursor
// rectangles. A click on a drawn button is a click on the stand-in button. The bar's
// window controls take the tint of the buttons. Main thread only.

#include <gtk/gtk.h>

#include <vector>

#include "objc/runtime.hpp"

namespace harlune::platform::gtk {

class TitlebarAccessories {
 public:
  // Draws what `ns_window` shows from its next change on. `ns_window` is borrowed
  // and must outlive this object.
  TitlebarAccessories(GtkHeaderBar* bar, objc::id ns_window);
  ~TitlebarAccessories();
  TitlebarAccessories(const TitlebarAccessories&) = delete;
  TitlebarAccessories& operator=(const TitlebarAccessories&) = delete;

 private:
  static gboolean render_when_idle(gpointer self);
  void schedule_render();
  void render();
  void clear();

  GtkHeaderBar* bar_;
  objc::id ns_window_;
  std::vector<GtkWidget*> drawn_;  // one box per accessory, each with a reference of ours
  guint pending_render_ = 0;
};

}  // namespace harlune::platform::gtk
