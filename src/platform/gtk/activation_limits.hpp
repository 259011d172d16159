#pragma once
// Bounds on what a launch hands the running application. A startup id (X11) or
// activation token (Wayland) goes to the display server as it is: one of megabytes
// overflows an X request and ends the application with an X error. Any user process
// of the session may send one with a D-Bus Activate or Open.

#include <gtk/gtk.h>

#include <cstddef>
#include <string_view>

namespace harlune::platform::gtk {

// The most bytes taken of a startup id, an activation token or an opened argument;
// real ones are well under 200.
inline constexpr std::size_t kMaxActivationBytes = 4096;

// A GtkApplication that ignores a longer startup id or activation token, with one
// line on standard error: in each activation it is sent, and in its own environment
// at start-up (DESKTOP_STARTUP_ID, XDG_ACTIVATION_TOKEN).
GtkApplication* new_bounded_application(const char* identifier, GApplicationFlags flags);

// Whether an opened argument (a link) is short enough to take; one line when not.
bool activation_argument_fits(std::string_view argument);

}  // namespace harlune::platform::gtk
