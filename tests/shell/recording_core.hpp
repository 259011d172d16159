#pragma once
// A platform core without a display for the shell's tests: windows are records,
// main-thread jobs run at once on the test thread, the opener records its targets,
// native dialogs are records the test closes, and every answer to an invocation is
// kept with the thread that gave it.

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app_core.hpp"

namespace harlune::testing {

struct FakeWindow {
  platform::WindowSettings settings;
  std::string url;
  std::string title = "unset";
  int shown = 0;
  int focused = 0;
};

class RecordingCore : public platform::AppCore {
 public:
  RecordingCore() : AppCore(settings_for_tests(), {recording_opener(this)}, nullptr, nullptr, nullptr) {}
  // With the application's own settings (its access rule), a command dispatcher and
  // plugins besides the opener.
  RecordingCore(platform::AppSettings settings, platform::CommandDispatcher dispatcher,
                std::vector<platform::Plugin> plugins = {})
      : AppCore(std::move(settings), with_recording_opener(this, std::move(plugins)), nullptr, nullptr,
                std::move(dispatcher)) {}

  // A native dialog on the screen: its title, and the user's cancel (or OK for a message).
  struct ShownDialog {
    std::string title;
    std::function<void()> close;
  };

  std::optional<std::string> fail_create;    // create_window fails with this text
  std::optional<std::string> fail_navigate;  // navigate_window fails with this text
  std::optional<std::string> fail_open;      // the opener fails with this text
  std::map<std::string, FakeWindow> windows;
  std::vector<std::string> opened;
  std::vector<std::pair<std::string, std::string>> evaluated;  // window label, script
  std::vector<ShownDialog> dialogs;                            // in the order shown

  platform::App handle() { return app(); }

  // A window `main` as if setup had built it.
  void add_main_window() { add_window("main"); }
  void add_window(const std::string& label) {
    platform::WindowSettings settings;
    settings.label = label;
    (void)create_window(settings);
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_thread_; }
  // No event loop here: work handed over from other threads never runs.
  Result<void> post_to_main(std::function<void()>) override { return fail("no event loop in this test"); }
  int run_native_loop() override { return 0; }
  void close_all_windows() override {}
  Result<void> create_window(const platform::WindowSettings& settings) override {
    if (fail_create) return fail(*fail_create);
    windows[settings.label] = FakeWindow{settings, settings.url.value};
    window_created(settings.label);
    return {};
  }
  Result<void> navigate_window(const std::string& label, const std::string& url) override {
    if (fail_navigate) return fail(*fail_navigate);
    windows.at(label).url = url;
    return {};
  }
  Result<std::string> window_url(const std::string& label) override { return windows.at(label).url; }
  Result<void> show_window(const std::string& label) override {
    ++windows.at(label).shown;
    return {};
  }
  Result<void> focus_window(const std::string& label) override {
    ++windows.at(label).focused;
    return {};
  }
  Result<void> unminimize_window(const std::string&) override { return {}; }
  Result<void> set_window_title(const std::string& label, const std::string& title) override {
    windows.at(label).title = title;
    return {};
  }
  Result<void> close_window(const std::string&) override { return {}; }
  Result<void> start_dragging(const std::string&) override { return {}; }
  Result<void> evaluate_script(const std::string& label, const std::string& script) override {
    evaluated.emplace_back(label, script);
    return {};
  }
  Result<void*> native_window(const std::string&) override { return fail("no native windows"); }
  Result<void> default_open(const std::string&) override { return fail("no desktop opener"); }

 protected:
  void show_native_file_dialog(platform::FileDialogRequest request, platform::FileDialogDone done) override {
    dialogs.push_back({request.title, [done] { done({}); }});
  }
  void show_native_message_dialog(platform::MessageDialogRequest request, std::function<void()> done) override {
    dialogs.push_back({request.title, std::move(done)});
  }

 private:
  static platform::AppSettings settings_for_tests() {
    platform::AppSettings settings;
    settings.package = {"harlune", "1.0.20", "me.vostrel.harlune.desktop"};
    return settings;
  }
  static std::vector<platform::Plugin> with_recording_opener(RecordingCore* core,
                                                             std::vector<platform::Plugin> plugins) {
    plugins.push_back(recording_opener(core));
    return plugins;
  }
  // Static: it runs before this object is built; the handler runs only afterwards.
  static platform::Plugin recording_opener(RecordingCore* core) {
    return platform::opener_plugin([core](const std::string& target) -> Result<void> {
      if (core->fail_open) return fail(*core->fail_open);
      core->opened.push_back(target);
      return {};
    });
  }

  std::thread::id main_thread_ = std::this_thread::get_id();
};

// Answers of invocations, as they arrive from any thread.
class Answers {
 public:
  struct Answer {
    platform::Reply reply;
    std::thread::id thread;
  };

  platform::Responder responder(const std::string& command) {
    return platform::Responder(command, [this](platform::Reply reply) {
      {
        std::lock_guard lock(mutex_);
        answers_.push_back({std::move(reply), std::this_thread::get_id()});
      }
      arrived_.notify_all();
    });
  }

  // The first answer; waits for it (a generous guard against a hang, not a timing check).
  std::optional<Answer> first() {
    std::unique_lock lock(mutex_);
    if (!arrived_.wait_for(lock, std::chrono::seconds(60), [this] { return !answers_.empty(); })) return std::nullopt;
    return answers_.front();
  }

 private:
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Answer> answers_;
};

}  // namespace harlune::testing
