#pragma once
// Where a window's navigation goes, by the scheme of its address: the web view shows the
// web's documents and the application's own; the desktop's handlers take mail and phone
// links; every other scheme goes nowhere. The application's deep-link scheme is one of
// those: a link of it may carry a sign-in code, and handed to the desktop it would come
// back into the application as a sign-in.

#include <string>
#include <string_view>

namespace harlune::platform {

enum class SchemeRoute {
  View,            // http, https, ours; and about, data, blob, which frames load
  DesktopHandler,  // mailto, tel
  Refused,         // anything else, or no scheme at all
};

// The route for `url`'s scheme, told apart without regard to case.
SchemeRoute route_for_scheme(std::string_view url);

// "mailto:" for a diagnostic line, never more of the address, which may carry what a
// page holds; long schemes are cut short.
std::string shown_scheme(std::string_view url);

}  // namespace harlune::platform
