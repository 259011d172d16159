// An exit request that comes while open_remote_webui is creating a new window `main`
// (and for 500 ms after) is refused, and the engine keeps running. A user cannot
// make window `main` go missing, so this program runs the application's own setup,
// commands and run-event handler, and a driver thread arranges it: a helper window
// keeps the app alive while window `main` is closed, then open_remote_webui builds
// a new one and the driver asks to exit, by request and by SIGTERM.
// Exit status 0 = every check passed; the process must survive the refused requests
// to get there.

#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/app.hpp"
#include "remote/remote_state.hpp"
#include "shell/config_adapter.hpp"
#include "shell/exit_policy.hpp"
#include "shell/host_commands.hpp"
#include "shell/main_window.hpp"
#include "shell/setup.hpp"
#include "shell/startup.hpp"

namespace {

using namespace harlune;
using namespace std::chrono_literals;

// Only a hung run reaches it.
constexpr auto kPatience = 60s;

int failures = 0;
// Set before the driver's own final exit request; an exit before it is a failure,
// whatever code it carries.
std::atomic<bool> driver_done{false};

void check(bool ok, const std::string& what, const std::string& detail = "") {
  std::fprintf(stderr, "%s - %s%s\n", ok ? "ok" : "FAIL", what.c_str(), ok || detail.empty() ? "" : detail.c_str());
  if (!ok) ++failures;
}

bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds patience = kPatience) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

// Exit requests as the run-event handler decided them.
struct SeenRequest {
  bool pending_at_the_time;
  bool prevented;
};
std::mutex seen_mutex;
std::condition_variable seen_changed;
std::vector<SeenRequest> seen_requests;

void note_run_event(platform::App& app, platform::RunEvent& event) {
  const bool pending = REMOTE_WINDOW_PENDING.load();
  handle_run_event(app, event);
  if (event.kind() == platform::RunEventKind::Exit && !driver_done.load()) {
    std::fprintf(stderr, "FAIL - the application exited while the driver was still checking\n");
    std::_Exit(1);
  }
  if (event.kind() != platform::RunEventKind::ExitRequested) return;
  {
    std::lock_guard lock(seen_mutex);
    seen_requests.push_back({pending, event.exit_prevented()});
  }
  seen_changed.notify_all();
}

bool wait_for_requests(std::size_t count) {
  std::unique_lock lock(seen_mutex);
  return seen_changed.wait_for(lock, kPatience, [count] { return seen_requests.size() >= count; });
}

bool alive(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const auto close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

std::optional<pid_t> engine_pid(remote::RemoteState& state) {
  auto guard = state.fields.lock(remote::kRemoteStateLockPoisoned);
  if (!guard || !(*guard)->engine_process) return std::nullopt;
  return (*guard)->engine_process->pid();
}

bool on_webui(const platform::App& app) {
  const auto main = main_webview_window(app);
  if (!main) return false;
  const auto url = main->url();
  return url && url->starts_with("http://127.0.0.1:");
}

void drive(platform::App app) {
  auto state = app.state<remote::RemoteState>();
  if (!state || !wait_until([&] { return on_webui(app); })) {
    check(false, "the application reached the Web UI");
    driver_done = true;
    app.request_exit(1);
    return;
  }
  const auto engine = engine_pid(*state);
  check(engine && alive(*engine), "a local engine runs");

  const auto helper = app.window_builder("helper", platform::WebviewUrl::external("about:blank")).build();
  check(static_cast<bool>(helper), "a helper window keeps the application open", helper ? "" : ": " + helper.error());
  const auto main = main_webview_window(app);
  check(main && main->close(), "window main closed");
  check(wait_until([&] { return !main_webview_window(app); }), "window main is gone");
  {
    std::lock_guard lock(seen_mutex);
    check(seen_requests.empty(), "closing window main beside another window requested no exit");
  }

  const auto base = remote::current_api_base(*state);
  const auto opened = open_remote_webui(app, base ? *base : "");
  check(static_cast<bool>(opened), "open_remote_webui built a new window main", opened ? "" : ": " + opened.error());
  check(REMOTE_WINDOW_PENDING.load(), "REMOTE_WINDOW_PENDING is set after the build");

  app.request_exit();
  ::kill(::getpid(), SIGTERM);
  check(wait_for_requests(2), "both exit requests reached the run-event handler");
  {
    std::lock_guard lock(seen_mutex);
    for (std::size_t i = 0; i < seen_requests.size() && i < 2; ++i) {
      const std::string which = i == 0 ? "the exit request" : "SIGTERM";
      check(seen_requests[i].pending_at_the_time, which + " came while the new window was pending",
            " (it came too late to show anything)");
      check(seen_requests[i].prevented, which + " was refused");
    }
  }
  check(wait_until([] { return !REMOTE_WINDOW_PENDING.load(); }, 5s), "REMOTE_WINDOW_PENDING cleared itself");
  check(engine && alive(*engine) && engine_pid(*state) == engine, "the engine still runs after the refused exits");
  check(main_webview_window(app).has_value(), "the new window main is still there");

  // Now an exit goes through: the handler stops the engine and the process ends.
  driver_done = true;
  app.request_exit(failures == 0 ? 0 : 1);
}

}  // namespace

int main() {
  ::setenv("HARLUNE_SIDECAR", HARLUNE_E2E_STAND_IN, 1);
  ::unsetenv("HARLUNE_API_BASE");
  auto config = std::make_shared<const config::BuiltinAppConfig>(build_config_on_big_stack());
  platform::AppBuilder builder;
  builder.plugin(platform::opener_plugin())
      .plugin(platform::dialog_plugin())
      .plugin(platform::deep_link_plugin())
      .on_page_load(handle_page_load)
      .setup([](platform::App& app) -> Result<void> {
        if (auto ready = setup_app(app); !ready) return ready;
        std::thread(drive, app).detach();
        return {};
      })
      .invoke_handler(dispatch_host_command);
  auto app = builder.build(app_settings_from_config(std::move(config)));
  if (!app) {
    std::fprintf(stderr, "FAIL - the application was not built: %s\n", app.error().c_str());
    return 1;
  }
  app->run(note_run_event);
}
