/*
 * Turns a WebviewUrl into its address, routing App pages through app_url and passing external ones
 * unchanged, and checks window labels with is_plain_name.
 */
#include "platform/window.hpp"

#include "platform/events.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform {

std::string WebviewUrl::to_url() const { return kind == Kind::App ? app_url(value) : value; }

Result<void> check_window_label(std::string_view label) {
  if (!is_plain_name(label)) {
    return fail("invalid window label \"" + std::string(label) +
                "\": use only letters, digits and - / : _");
  }
  return {};
}

}  // namespace harlune::platform
