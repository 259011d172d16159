#pragma once
// How a window with its one webview is described before it is built.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace harlune::platform {

class WebviewWindow;

// A page of the application's own scheme ("index.html") or any absolute URL.
struct WebviewUrl {
  enum class Kind { App, External };
  Kind kind = Kind::App;
  std::string value;

  static WebviewUrl app(std::string path) { return {Kind::App, std::move(path)}; }
  static WebviewUrl external(std::string url) { return {Kind::External, std::move(url)}; }
  std::string to_url() const;
};

enum class TitleBarStyle {
  Visible,  // the window manager's title bar
  Overlay,  // a header bar of our own that the page sits right under
};

struct InitScript {
  std::string source;
  bool main_frame_only = true;  // always at document start, before the page's scripts
};

struct Size {
  int width = 0;
  int height = 0;
};

using DocumentTitleHandler = std::function<void(WebviewWindow& window, const std::string& title)>;

struct WindowSettings {
  std::string label;
  WebviewUrl url;
  std::string title;
  Size inner_size{800, 600};
  std::optional<Size> min_inner_size;
  bool centered = false;
  bool resizable = true;
  bool visible = true;
  TitleBarStyle title_bar_style = TitleBarStyle::Visible;
  std::vector<InitScript> initialization_scripts;
  DocumentTitleHandler on_document_title_changed;
};

// Labels are letters, digits and "-", "/", ":", "_".
Result<void> check_window_label(std::string_view label);

enum class LoadPhase { Started, Finished };

struct PageLoadEvent {
  LoadPhase phase;
  std::string url;
};

// Why the platform gave up a window's page: it shows nothing of use until the
// application loads one.
struct PageLoss {
  enum class Cause {
    CrashedTooOften,  // its web process ended more often than CrashCounter reloads it
    LoadFailed,       // a load the application asked for, or one that had replaced the page, failed
  };
  Cause cause;
  std::string detail;  // LoadFailed: the address's origin and WebKit's error, on one line
};

}  // namespace harlune::platform
