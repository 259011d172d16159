#pragma once
// The shared engine behind every App handle: the command gate, events, deep links,
// run events and main-thread calls. A backend (gtk/) supplies the native hooks.

#include <atomic>
#include <functional>
#include <map>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "objc/strong_ref.hpp"
#include "platform/app.hpp"
#include "platform/dialog_queue.hpp"
#include "platform/launch_limit.hpp"

namespace harlune::platform {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot
};

struct FileDialogRequest {
  enum class Mode { OpenFile, OpenFolder, Save };
  Mode mode = Mode::OpenFile;
  std::string title;
  bool multiple = false;
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  std::string window_label;  // the window it waits its turn at
  bool in_front_of_window = true;  // else a window of its own, with no parent
};

struct MessageDialogRequest {
  enum class Kind { Info, Warning, Error };
  Kind kind = Kind::Info;
  std::string title;
  std::string message;
  std::string window_label;  // the window it stands in front of, and waits its turn at
};

// Chosen paths; empty when the user cancelled.
using FileDialogDone = std::function<void(std::vector<std::string> paths)>;

class AppCore : public std::enable_shared_from_this<AppCore> {
 public:
  AppCore(AppSettings settings, std::vector<Plugin> plugins, PageLoadHook page_load, SetupHook setup,
          CommandDispatcher dispatcher);
  virtual ~AppCore() = default;
  AppCore(const AppCore&) = delete;
  AppCore& operator=(const AppCore&) = delete;

  // Native hooks.
  virtual bool on_main_thread() const = 0;
  // Queues `job` on the main loop; when it cannot run, it is released unrun.
  virtual Result<void> post_to_main(std::function<void()> job) = 0;
  // Runs the event loop; returns only in a second instance, with its exit status.
  virtual int run_native_loop() = 0;
  virtual void close_all_windows() = 0;
  // Window work; main thread only.
  virtual Result<void> create_window(const WindowSettings& settings) = 0;
  virtual Result<void> navigate_window(const std::string& label, const std::string& url) = 0;
  virtual Result<std::string> window_url(const std::string& label) = 0;
  virtual Result<void> show_window(const std::string& label) = 0;
  virtual Result<void> focus_window(const std::string& label) = 0;
  virtual Result<void> unminimize_window(const std::string& label) = 0;
  virtual Result<void> set_window_title(const std::string& label, const std::string& title) = 0;
  virtual Result<void> close_window(const std::string& label) = 0;
  virtual Result<void> start_dragging(const std::string& label) = 0;
  virtual Result<void> evaluate_script(const std::string& label, const std::string& script) = 0;
  virtual Result<void*> native_window(const std::string& label) = 0;
  // The desktop's default handler; any thread.
  virtual Result<void> default_open(const std::string& target) = 0;

  // Shared logic.
  const AppSettings& settings() const { return settings_; }
  StateStore& states() { return states_; }
  Runtime& runtime() { return runtime_; }
  App app() { return App(shared_from_this()); }

  Result<void> run_on_main(std::function<void()> job);

  // Runs `work` on the main thread and waits for its result.
  template <class T>
  Result<T> call_on_main(std::function<Result<T>()> work) {
    if (on_main_thread()) return work();
    struct Pending {
      std::promise<Result<T>> promise;
      bool settled = false;
      void settle(Result<T> result) {
        if (settled) return;
        settled = true;
        promise.set_value(std::move(result));
      }
      ~Pending() { settle(fail("the event loop ended before the window operation ran")); }
    };
    auto pending = std::make_shared<Pending>();
    auto future = pending->promise.get_future();
    auto posted = post_to_main([pending = std::move(pending), work = std::move(work)] { pending->settle(work()); });
    if (!posted) return std::move(posted).take_error();
    return future.get();
  }

  bool has_window(const std::string& label) const;
  // The NSWindow stand-in of a window; main thread only.
  Result<objc::id> ns_window(const std::string& label) const;
  std::vector<std::string> window_labels() const;

  // Gate and routing of one invoke; main thread.
  void handle_invoke(const std::string& webview_label, std::string command, Json args, const std::string& url,
                     Responder responder);

  // The application's own events reach pages, then in-process listeners; a page's
  // events reach pages only, so no page can speak to the application's handlers.
  enum class EventSource { App, Page };
  Result<void> emit(std::string_view event, std::string payload_json,
                    std::optional<std::string_view> target_webview, EventSource source);
  Result<EventId> listen(std::string event, EventHandler handler);
  Result<EventId> listen_from_page(const std::string& webview_label, std::string event, std::int64_t callback);
  EventRegistry& events() { return events_; }

  // Dialogs in front of a window: one at a time per window, in the order asked, a few
  // waiting (DialogQueue); `refused` gets the reason when one will not be shown. Main
  // thread.
  void ask_file_dialog(FileDialogRequest request, FileDialogDone done, DialogQueue::Refuse refused);
  void ask_message_dialog(MessageDialogRequest request, std::function<void()> done, DialogQueue::Refuse refused);

  const Plugin* plugin(Plugin::Kind kind) const;
  // Every route to the opener comes here, and takes a launch of opener_launches_.
  Result<void> open_with_default(const std::string& target);
  void deliver_deep_links(const std::vector<std::string>& urls);
  std::optional<std::vector<std::string>> current_deep_links() const;

  [[noreturn]] void run(RunEventHandler handler);
  // Ends the process without running destructors under threads that may still work.
  [[noreturn]] void end_process(int exit_code);

  // Run events; main thread.
  void request_exit(std::optional<int> exit_code);
  // The user closes a window: true when it may go; closing the last one asks to exit.
  bool window_close_requested(const std::string& label);
  bool exiting() const { return exiting_.load(); }

  // Backend notifications; main thread.
  void run_setup();
  void window_created(const std::string& label);
  void window_destroyed(const std::string& label);
  void page_load(const std::string& label, const PageLoadEvent& event);
  // False when the application has no page_given_up handler.
  bool page_given_up(const std::string& label, const PageLoss& loss);
  // A new document committed in the window's webview, from `url`.
  void page_replaced(const std::string& label, const std::string& url);

 protected:
  // The native dialogs, shown at once; `done` runs when the dialog closes. Reached only
  // through the dialog queue of their window.
  virtual void show_native_file_dialog(FileDialogRequest request, FileDialogDone done) = 0;
  virtual void show_native_message_dialog(MessageDialogRequest request, std::function<void()> done) = 0;

 private:
  void ask_dialog(const std::string& window_label, DialogQueue::Show show, DialogQueue::Refuse refused);
  [[noreturn]] void exit_now(int exit_code);
  // For a caller on a loopback origin: whether its webview's document is from there and ours.
  bool loopback_page_admitted(const std::string& webview_label, const std::string& url) const;
  void notify_run_event(RunEvent& event);
  void flush_deep_links();

  AppSettings settings_;
  std::vector<Plugin> plugins_;
  PageLoadHook page_load_;
  SetupHook setup_;
  CommandDispatcher dispatcher_;
  RunEventHandler run_event_handler_;

  StateStore states_;
  EventRegistry events_;
  Runtime runtime_;
  LaunchLimit opener_launches_;
  std::atomic<bool> exiting_{false};

  mutable std::mutex mutex_;  // guards what follows
  std::set<std::string> windows_;
  std::vector<std::vector<std::string>> waiting_deep_links_;
  std::optional<std::vector<std::string>> current_deep_links_;
  // One NSWindow stand-in per window, from window_created to window_destroyed; main thread only.
  std::map<std::string, objc::StrongRef> ns_windows_;
  // For a webview whose document came from a loopback port that was ours at its commit
  // (or whose owner could not be read), that document's origin; main thread only.
  std::map<std::string, std::string> loopback_documents_;
  // The dialog queue of each window that asked for a dialog; main thread only.
  std::map<std::string, std::shared_ptr<DialogQueue>> dialog_queues_;
  bool listener_owners_unreadable_said_ = false;  // main thread only
};

// "plugin:<name>|<command>" invokes that passed the gate.
void handle_platform_command(AppCore& core, const Invocation& invocation);

// The primary screen as App::primary_display_description gives it; main thread only.
Result<std::string> native_primary_display_description();

// The native backend of this build (gtk/).
Result<std::shared_ptr<AppCore>> make_native_core(AppSettings settings, std::vector<Plugin> plugins,
                                                  PageLoadHook page_load, SetupHook setup,
                                                  CommandDispatcher dispatcher);

}  // namespace harlune::platform
