#pragma once
// The settings of window `main` that the window builder applies. Member defaults
// are the platform's own defaults; make_main_window_config() sets ours.

#include <optional>
#include <string>

namespace harlune::config {

// Logical points of the window's inner (content) area.
struct LogicalSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const LogicalSize&, const LogicalSize&) = default;
};

enum class TitleBarStyle {
  Visible,  // an opaque title bar above the content
  Overlay,  // a transparent title bar over content that extends under it
};

struct MainWindowConfig {
  std::string label = "main";
  bool create_at_start = true;
  std::string start_page = "index.html";  // a page of the application's own scheme
  std::optional<std::string> title;       // nullopt: the platform's own title
  LogicalSize inner_size{800, 600};
  std::optional<LogicalSize> min_inner_size;
  std::optional<LogicalSize> max_inner_size;
  bool centered = false;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  bool resizable = true;
  bool maximizable = true;
  bool minimizable = true;
  bool closable = true;
  bool decorations = true;
  bool visible = true;
  bool focused = true;
  bool file_drop_enabled = true;
  bool fullscreen = false;
  bool maximized = false;
  bool always_on_top = false;
  std::optional<bool> devtools;  // nullopt: the platform's build default
};

MainWindowConfig make_main_window_config();

}  // namespace harlune::config
