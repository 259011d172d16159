#pragma once
// One run of the real application for an end-to-end test: private HOME and XDG
// folders, a recording default browser/file manager, the stand-in engine as the
// sidecar, and readers for everything the run leaves behind (standard error, the
// stand-in's record, the files in the data folder).

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "sys/process/process.hpp"

namespace harlune::e2e {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Only a hung run reaches it; no test measures time with it.
inline constexpr auto kPatience = std::chrono::milliseconds(60s);

// A scheme of no known program, which the recording opener takes as well.
inline constexpr const char* kRecordedOtherScheme = "x-harlune-e2e";

// The application's identifier names its data folder under XDG_DATA_HOME.
inline constexpr const char* kAppIdentifier = "me.vostrel.harlune.desktop";

// A whole file as bytes; empty when it cannot be read.
std::string read_text(const fs::path& path);

fs::path app_binary();
fs::path stand_in_binary();
fs::path scenario_file(const std::string& name);
fs::path artifact_dir();

// Polls `ready` until it gives a value, `patience` runs out, or `hopeless` says
// no value can come any more (checked after one last try).
template <typename T>
std::optional<T> poll_for(const std::function<std::optional<T>()>& ready,
                          std::chrono::milliseconds patience = kPatience,
                          const std::function<bool()>& hopeless = {});

// A process seen in /proc: its state letter and its process group.
struct ProcessEntry {
  pid_t pid = 0;
  char state = '?';
  pid_t pgid = 0;
  std::vector<std::string> cmdline;
};
std::vector<ProcessEntry> list_processes();
// Alive and not a zombie waiting for its parent.
bool process_alive(pid_t pid);
std::vector<pid_t> live_group_members(pid_t pgid);

class AppSession {
 public:
  // `scenario`: a file of tests/e2e/scenarios the stand-in's pages load, or empty.
  explicit AppSession(const std::string& scenario = "");
  ~AppSession();
  AppSession(const AppSession&) = delete;
  AppSession& operator=(const AppSession&) = delete;

  // The private folders of this run.
  const fs::path& root() const { return root_; }
  fs::path home() const { return root_ / "home"; }
  fs::path harlune_home() const { return root_ / "harlune-home"; }
  fs::path data_dir() const { return root_ / "xdg-data" / kAppIdentifier; }
  fs::path logs_dir() const { return data_dir() / "logs"; }
  fs::path config_path() const { return data_dir() / "server.json"; }

  // Overrides (or, with nullopt, removes) a variable of the application's environment.
  void set_env(const std::string& name, std::optional<std::string> value);
  // The application's working directory (one of the places it looks for a packaged
  // engine); by default the test's own.
  void set_working_dir(fs::path dir) { working_dir_ = std::move(dir); }
  // Runs this program instead of the build's own (a copy placed elsewhere).
  void set_program(fs::path program) { program_ = std::move(program); }
  // A command that execs the rest of its arguments, put before the application's.
  void set_launcher(std::vector<std::string> launcher) { launcher_ = std::move(launcher); }
  // The environment the application gets; also right for a second instance.
  std::vector<std::pair<std::string, std::optional<std::string>>> env_changes() const;

  void start(std::vector<std::string> args = {});
  pid_t pid() const;
  bool running();
  void send_signal(int signal_number);
  // The exit status, or nothing while it still runs after `patience`.
  std::optional<sys::ExitStatus> wait_exit(std::chrono::milliseconds patience = kPatience);

  // Standard error, one entry per line.
  std::vector<std::string> stderr_lines() const;
  std::string stderr_text() const;
  // The first line that starts with `prefix`, waiting for it.
  std::optional<std::string> wait_for_line(const std::string& prefix, std::chrono::milliseconds patience = kPatience);

  // The stand-in's record, one JSON value per line, in the order written.
  std::vector<Json> record() const;
  std::optional<Json> wait_for_record(const std::function<bool(const Json&)>& matches,
                                      std::chrono::milliseconds patience = kPatience);
  // The first `start` event of a stand-in this run launched.
  std::optional<Json> wait_for_engine_start();
  std::optional<int> engine_port();
  // Every report a scenario posted, in order: {"step", "value"}.
  std::vector<Json> reports() const;
  std::optional<Json> wait_for_report(const std::string& step, std::chrono::milliseconds patience = kPatience);

  // What the recording opener was asked to open, one entry per argument.
  std::vector<std::string> opened() const;

  // Waits for the Web UI: the finished load of the page that the window was first
  // navigated to, after that navigation.
  std::optional<std::string> wait_for_webui();

  // Polls `ready` as poll_for does, and gives up as soon as the application has ended.
  // Every wait of this session does; the first that gives up so prints how the
  // application ended and its last lines of standard error.
  template <typename T>
  std::optional<T> wait_until(const std::function<std::optional<T>()>& ready,
                              std::chrono::milliseconds patience = kPatience) {
    return poll_for<T>(ready, patience, app_ended());
  }

 private:
  fs::path root_;
  fs::path record_path_;
  fs::path stderr_path_;
  fs::path opened_path_;
  std::string scenario_;
  std::map<std::string, std::optional<std::string>> env_;
  std::optional<fs::path> working_dir_;
  fs::path program_ = app_binary();
  std::vector<std::string> launcher_;
  std::optional<sys::Child> app_;
  std::optional<sys::ExitStatus> exit_status_;

  void write_recording_opener();
  bool end_told_ = false;

  // For waits on the running application: an ended run can bring nothing new.
  std::function<bool()> app_ended();
  void tell_end();
  void stop_leftovers();
};

template <typename T>
std::optional<T> poll_for(const std::function<std::optional<T>()>& ready, std::chrono::milliseconds patience,
                          const std::function<bool()>& hopeless) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  for (;;) {
    const bool last_try = hopeless && hopeless();
    if (auto value = ready()) return value;
    if (last_try || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace harlune::e2e
