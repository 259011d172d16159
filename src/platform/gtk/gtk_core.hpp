#pragma once
// The GTK 3 / WebKitGTK 4.1 backend of the platform layer.

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "platform/app_core.hpp"
#include "platform/crash_counter.hpp"
#include "platform/gtk/titlebar_accessories.hpp"

namespace harlune::platform::gtk {

class GtkCore;

// The load a window's load events belong to. WebKit's own URI names a newly
// requested page at once, while events of the load before it may still be on their way.
struct PageLoadState {
  std::string url;         // the one it started with, then the one it committed
  bool committed = false;  // its document replaced the previous one, and is not finished yet
  bool failed = false;     // it ends without a finished page
  bool by_shell = false;   // the application asked for it: it may end on any site
};

struct WindowRecord {
  GtkCore* core;
  std::string label;
  WindowSettings settings;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  GtkHeaderBar* header_bar = nullptr;  // overlay title-bar style only
  std::unique_ptr<TitlebarAccessories> titlebar_accessories;  // drawn in header_bar
  CrashCounter crashes;
  std::optional<std::string> shell_load;  // the view's URI when the application last asked for a load
  std::string shown_url;                  // the address of the document the window shows
  PageLoadState load;
};

class GtkCore final : public AppCore {
 public:
  GtkCore(AppSettings settings, std::vector<Plugin> plugins, PageLoadHook page_load, SetupHook setup,
          CommandDispatcher dispatcher);
  ~GtkCore() override;

  bool on_main_thread() const override;
  Result<void> post_to_main(std::function<void()> job) override;
  int run_native_loop() override;
  void close_all_windows() override;
  Result<void> create_window(const WindowSettings& settings) override;
  Result<void> navigate_window(const std::string& label, const std::string& url) override;
  Result<std::string> window_url(const std::string& label) override;
  Result<void> show_window(const std::string& label) override;
  Result<void> focus_window(const std::string& label) override;
  Result<void> unminimize_window(const std::string& label) override;
  Result<void> set_window_title(const std::string& label, const std::string& title) override;
  Result<void> close_window(const std::string& label) override;
  Result<void> start_dragging(const std::string& label) override;
  Result<void> evaluate_script(const std::string& label, const std::string& script) override;
  Result<void*> native_window(const std::string& label) override;
  Result<void> default_open(const std::string& target) override;

  // Signal handlers reach these through the record they were connected with.
  void on_startup();
  void on_activate();
  void on_open(GFile** files, int count);
  int on_local_options();
  void on_window_destroyed(WindowRecord& record);
  void on_load_changed(WindowRecord& record, WebKitLoadEvent event);
  void on_title_changed(WindowRecord& record);
  void on_web_process_terminated(WindowRecord& record);
  void on_invoke_message(WindowRecord& record, JSCValue* message, WebKitScriptMessageReply* reply);

 protected:
  void show_native_file_dialog(FileDialogRequest request, FileDialogDone done) override;
  void show_native_message_dialog(MessageDialogRequest request, std::function<void()> done) override;

 private:
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;
  };

  Result<WindowRecord*> find_window(const std::string& label);
  GtkWindow* parent_window(const std::string& label);
  WebKitUserContentManager* make_content_manager(WindowRecord& record);
  void create_web_context();
  void finish_reply(std::uint64_t id, const Reply& reply);
  std::vector<std::string> command_line() const;

  GtkApplication* application_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  std::atomic<std::thread::id> main_thread_;
  bool activated_ = false;
  // Main thread only.
  std::map<std::string, std::unique_ptr<WindowRecord>> records_;
  std::map<std::uint64_t, PendingReply> replies_;
  std::uint64_t next_reply_ = 1;
};

}  // namespace harlune::platform::gtk
