// The screen that GDK reports, for the diagnostics report.

#include <gtk/gtk.h>

#include <string>

#include "platform/app_core.hpp"

namespace harlune::platform {

Result<std::string> native_primary_display_description() {
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return fail("no display is open");
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  // X servers without a primary output (Xvfb among them) name none: take the first.
  if (monitor == nullptr && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return fail("the display has no monitor");
  GdkRectangle geometry{};
  gdk_monitor_get_geometry(monitor, &geometry);
  const int scale = gdk_monitor_get_scale_factor(monitor);
  return std::to_string(geometry.width * scale) + "x" + std::to_string(geometry.height * scale) + " @ " +
         std::to_string(scale) + "x";
}

}  // namespace harlune::platform
