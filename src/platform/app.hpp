#pragma once
// The desktop application: builder, event loop, windows by label, events, managed
// state, main-thread dispatch, the runtime and the plugins. Handles are cheap to copy
// and may be used from any thread; window work is carried to the main thread.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/result.hpp"
#include "objc/runtime.hpp"
#include "platform/asset_serving.hpp"
#include "platform/events.hpp"
#include "platform/invoke.hpp"
#include "platform/launch_limit.hpp"
#include "platform/runtime.hpp"
#include "platform/state_store.hpp"
#include "platform/window.hpp"

namespace harlune::platform {

class AppCore;
class App;
class Invocation;
class WebviewWindow;

struct PackageInfo {
  std::string name;
  std::string version;
  std::string identifier;  // also the single-instance name and the data directory name
};

// A window icon in 8-bit RGBA, rows packed; the bytes stay valid for the app's life.
struct WindowIcon {
  int width = 0;
  int height = 0;
  std::string_view rgba;
};

// What the access rule hands back for an accepted invoke: the entries of the rule that
// admitted it, in the rule's own type. The platform carries them to the command unread.
using AccessEntries = std::any;

// Decides every invoke before it runs, from the command's exact name, the calling
// window's and webview's labels, and the calling frame's origin: the matching entries
// when the invoke is accepted, nothing when it is refused.
using AccessCheck = std::function<std::optional<AccessEntries>(std::string_view command, std::string_view window_label,
                                                               std::string_view webview_label,
                                                               const PageOrigin& origin)>;

struct AppSettings {
  PackageInfo package;
  AssetLookup asset_lookup;
  AccessCheck access_check;  // none: every invoke is refused
  // URLs a page may have the opener open ("plugin:opener|open_url"); none: no URL.
  std::function<bool(std::string_view url)> opener_url_allowed;
  std::vector<std::string> deep_link_schemes;  // "harlune"
  std::optional<WindowIcon> default_window_icon;
  // Arguments for the single-instance hand-over; by default this process's own.
  std::optional<std::vector<std::string>> command_line;
  // Whether a page may take its window to `url` (a top-level document the page asked
  // for, or a redirect of one; pages of the application's own scheme always may).
  // Refused: the window keeps its page and the opener gets the URL. None: every page may.
  std::function<bool(const App& app, std::string_view url)> page_navigation_allowed;
  // Main thread: a window's page was given up (PageLoss): its web process ended more
  // often than the platform reloads it, or its load failed with no page left to keep.
  // Without it the window stays blank, or shows WebKit's error page.
  std::function<void(WebviewWindow& window, const PageLoss& loss)> page_given_up;
  // How often anything may go to the opener (open_with_default): 5 within any 10 s.
  LaunchBudget opener_launches;
};

// Opens a URL or a path with the desktop's default application.
using OpenHandler = std::function<Result<void>(const std::string& target)>;

struct Plugin {
  enum class Kind { Opener, Dialog, DeepLink };
  Kind kind;
  OpenHandler open;  // opener only
};

// `handler` replaces the desktop's default opener (tests record instead of opening).
Plugin opener_plugin(OpenHandler handler = nullptr);
Plugin dialog_plugin();
Plugin deep_link_plugin();

// Application event that carries deep links: a JSON array of URL strings.
inline constexpr std::string_view deep_link_event = "deep-link://new-url";

enum class RunEventKind { ExitRequested, Exit };

class RunEvent {
 public:
  RunEvent(RunEventKind kind, std::optional<int> exit_code) : kind_(kind), exit_code_(exit_code) {}
  RunEventKind kind() const { return kind_; }
  std::optional<int> exit_code() const { return exit_code_; }
  // Keeps the application running; only an exit request can be prevented.
  void prevent_exit() { prevented_ = kind_ == RunEventKind::ExitRequested; }
  bool exit_prevented() const { return prevented_; }

 private:
  RunEventKind kind_;
  std::optional<int> exit_code_;
  bool prevented_ = false;
};

using SetupHook = std::function<Result<void>(App& app)>;
using PageLoadHook = std::function<void(WebviewWindow& window, const PageLoadEvent& event)>;
// Host commands: true when the command is known (it answers now or later), false for
// an unknown name, which the platform answers with "Command {} not found".
using CommandDispatcher = std::function<bool(Invocation& invocation)>;
using RunEventHandler = std::function<void(App& app, RunEvent& event)>;

// A window with its one webview, addressed by label. Every operation may be called
// from any thread; off the main thread it is carried there and waited for.
class WebviewWindow {
 public:
  WebviewWindow(std::shared_ptr<AppCore> core, std::string label);

  const std::string& label() const { return label_; }
  App app() const;

  Result<void> navigate(const std::string& url) const;
  Result<std::string> url() const;
  Result<void> show() const;
  Result<void> focus() const;
  Result<void> unminimize() const;
  Result<void> set_title(const std::string& title) const;
  // As the close button does: closing the last window requests exit.
  Result<void> close() const;
  // Fire-and-forget evaluation in the page's main frame; fails only when the script
  // cannot be handed over (window gone, event loop ended).
  Result<void> eval_script(std::string script) const;
  // The native window (a GtkWindow* here); main thread only.
  Result<void*> native_window() const;
  // The window's NSWindow stand-in, borrowed: made with the window and released when
  // it is destroyed. Its leading titlebar accessories are drawn in the window's header
  // bar (overlay title-bar style). Main thread only.
  Result<objc::id> ns_window() const;

 private:
  std::shared_ptr<AppCore> core_;
  std::string label_;
};

class WindowBuilder {
 public:
  WindowBuilder(std::shared_ptr<AppCore> core, std::string label, WebviewUrl url);

  WindowBuilder& title(std::string title);
  WindowBuilder& inner_size(int width, int height);
  WindowBuilder& min_inner_size(int width, int height);
  WindowBuilder& center();
  WindowBuilder& resizable(bool resizable);
  WindowBuilder& visible(bool visible);
  WindowBuilder& title_bar_style(TitleBarStyle style);
  WindowBuilder& initialization_script(std::string source, bool main_frame_only = true);
  WindowBuilder& on_document_title_changed(DocumentTitleHandler handler);

  // Fails when the label is taken or invalid, or the URL is not absolute.
  Result<WebviewWindow> build() const;

 private:
  std::shared_ptr<AppCore> core_;
  WindowSettings settings_;
};

class App {
 public:
  explicit App(std::shared_ptr<AppCore> core);

  // Hands the main thread to the event loop; ends the process when the app exits.
  [[noreturn]] void run(RunEventHandler handler) const;

  const PackageInfo& package_info() const;
  Result<std::string> data_dir() const;

  template <class T>
  bool manage(std::shared_ptr<T> value) const {
    return states().manage(std::move(value));
  }
  template <class T>
  std::shared_ptr<T> state() const {
    return states().template get<T>();
  }

  // To every listening page (all windows), then to the in-process listeners on this thread.
  Result<void> emit(std::string_view event, std::string payload_json) const;
  // To the pages of one webview, then to the in-process listeners.
  Result<void> emit_to(std::string_view webview_label, std::string_view event, std::string payload_json) const;
  // In process; hears only what the application emits, never what a page emits.
  Result<EventId> listen(std::string event, EventHandler handler) const;
  void unlisten(EventId id) const;
  // Blocks until some page listens for `event` (true) or `limit` passes (false); an
  // event emitted before a page listens reaches nobody. Not for the main thread.
  bool wait_for_page_listener(std::string_view event, std::chrono::milliseconds limit) const;

  // Runs at once on the main thread, else queued there; fails when the loop has ended.
  Result<void> run_on_main_thread(std::function<void()> job) const;
  bool on_main_thread() const;

  std::optional<WebviewWindow> get_webview_window(std::string_view label) const;
  WindowBuilder window_builder(std::string label, WebviewUrl url) const;

  Runtime& runtime() const;

  // The opener plugin's default handler for a URL or a path; at most the settings'
  // `opener_launches` within their window, then refused (LaunchLimit::kRefusal).
  Result<void> open_with_default(const std::string& target) const;
  // The dialog plugin's folder picker, a window of its own (no parent) in line with the
  // other dialogs of window `window_label`. `done` runs on the main thread with the folder, nothing when the
  // user cancelled, or the reason the picker was not shown.
  using FolderPicked = std::function<void(Result<std::optional<std::string>> folder)>;
  Result<void> pick_folder(std::string window_label, std::string title, FolderPicked done) const;

  // Asks to exit on the main thread: the run-event handler may prevent it.
  void request_exit(std::optional<int> exit_code = std::nullopt) const;

  // The primary screen in device pixels, "WIDTHxHEIGHT @ SCALEx"; carried to the main
  // thread and waited for, so call it off the main thread only when that one is free.
  Result<std::string> primary_display_description() const;

 private:
  StateStore& states() const;
  std::shared_ptr<AppCore> core_;
};

class AppBuilder {
 public:
  AppBuilder& plugin(Plugin plugin);
  AppBuilder& on_page_load(PageLoadHook hook);
  AppBuilder& setup(SetupHook hook);
  AppBuilder& invoke_handler(CommandDispatcher dispatcher);
  Result<App> build(AppSettings settings);

 private:
  std::vector<Plugin> plugins_;
  PageLoadHook page_load_;
  SetupHook setup_;
  CommandDispatcher dispatcher_;
};

// One command call, as the dispatcher receives it.
class Invocation {
 public:
  Invocation(std::string command, Json args, App app, std::string window_label, std::string webview_label,
             PageOrigin origin, Responder responder, AccessEntries access_entries = {});

  const std::string& command() const { return command_; }
  const Json& args() const { return args_; }
  const App& app() const { return app_; }
  const std::string& window_label() const { return window_label_; }
  const std::string& webview_label() const { return webview_label_; }
  const PageOrigin& origin() const { return origin_; }
  const Responder& responder() const { return responder_; }
  // The access rule's entries that admitted this invoke.
  const AccessEntries& access_entries() const { return access_entries_; }

  Result<std::string> string_arg(std::string_view key) const { return platform::string_arg(args_, key, command_); }
  Result<bool> bool_arg(std::string_view key) const { return platform::bool_arg(args_, key, command_); }
  // The managed value of type T, or the platform's error naming `parameter`.
  template <class T>
  Result<std::shared_ptr<T>> state(std::string_view parameter = "state") const {
    auto value = app_.state<T>();
    if (!value) return fail(missing_state_error(parameter, command_));
    return value;
  }

  void resolve(std::string json_text) const { responder_.resolve(std::move(json_text)); }
  void resolve_value(const Json& value) const { responder_.resolve_value(value); }
  void reject(std::string message) const { responder_.reject(std::move(message)); }

 private:
  std::string command_;
  Json args_;
  App app_;
  std::string window_label_;
  std::string webview_label_;
  PageOrigin origin_;
  Responder responder_;
  AccessEntries access_entries_;
};

}  // namespace harlune::platform
