#include "config/main_window_config.hpp"

namespace harlune::config {

MainWindowConfig make_main_window_config() {
  MainWindowConfig window;
  // Setup builds the window itself once the event loop runs.
  window.create_at_start = false;
  window.title = "";
  window.inner_size = {1180, 760};
  window.min_inner_size = LogicalSize{860, 560};
  window.centered = true;
  window.title_bar_style = TitleBarStyle::Overlay;
  return window;
}

}  // namespace harlune::config
