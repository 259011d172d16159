/*
 * Routes the host commands that pages of window `main` invoke by name to handlers, each of which
 * answers the invocation with a JSON text or a rejection message. Each handler fetches the shared
 * RemoteState or an argument from the invocation and validates it first. It then replies through
 * reply_server_info or answer_null_or. The commands that answer later are handed to the tasks in
 * host_command_tasks, which answer from the runtime. Address changes go through store_api_base,
 * which updates memory and server.json under the state's lock.
 */
#include "shell/host_commands.hpp"

#include <array>

#include "base/json.hpp"
#include "base/text.hpp"
#include "remote/probes.hpp"
#include "remote/server_config.hpp"
#include "shell/api_base.hpp"
#include "shell/chrome_adapters.hpp"
#include "shell/host_command_tasks.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"

namespace harlune {
namespace {

using platform::Invocation;
using remote::RemoteState;

// Maps an outcome with no value to the page's answer: the JSON literal null on success, otherwise
// the prefix followed by the error, so the prefix "open logs failed: " and the error "denied"
// reject with "open logs failed: denied".
void answer_null_or(const Invocation& call, const Result<void>& outcome, std::string_view prefix = "") {
  if (outcome) {
    call.resolve("null");
  } else {
    call.reject(std::string(prefix) + outcome.error());
  }
}

// Serves both get_server_info and host_get_runtime_info; without a registered RemoteState, the
// state lookup's error is the rejection.
void get_server_info(Invocation& call) {
  auto state = call.state<RemoteState>();
  if (!state) return call.reject(state.error());
  reply_server_info(call.responder(), remote::server_info(**state));
}

// Stores and writes the address under one hold of the lock, so server.json and
// memory cannot be overtaken by another change in between.
Result<void> store_api_base(RemoteState& state, const std::string& api_base) {
  // When the lock cannot be taken, its error (built with kRemoteStateLockPoisoned) is returned and
  // neither memory nor the file is touched.
  auto guard = state.fields.lock(remote::kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  remote::RemoteFields& fields = **guard;
  // Memory is assigned before the write: if writing server.json fails, the new address is already
  // in memory, last_error is left as it was, and the write's error is returned.
  fields.api_base = api_base;
  if (auto written = remote::write_server_json(fields.config_path, fields.api_base, fields.instance_token);
      !written) {
    return written;
  }
  // Only a successful write reaches this line and clears the recorded last_error.
  fields.last_error.reset();
  return {};
}

// Checks run in order: the state, the apiBase string argument, then normalize_api_base. Any
// failure rejects before anything is stored. On success the page gets the server info record read
// after the store.
void set_api_base(Invocation& call) {
  auto state = call.state<RemoteState>();
  if (!state) return call.reject(state.error());
  auto requested = call.string_arg("apiBase");
  if (!requested) return call.reject(requested.error());
  auto api_base = normalize_api_base(*requested);
  if (!api_base) return call.reject(api_base.error());
  if (auto stored = store_api_base(**state, *api_base); !stored) return call.reject(stored.error());
  reply_server_info(call.responder(), remote::server_info(**state));
}

// Opens the current address in the default browser, always ending in a single "/" after the
// trailing slashes are stripped.
void open_in_browser(Invocation& call) {
  auto state = call.state<RemoteState>();
  if (!state) return call.reject(state.error());
  auto api_base = remote::current_api_base(**state);
  if (!api_base) return call.reject(api_base.error());
  answer_null_or(call, call.app().open_with_default(remote::without_trailing_slashes(*api_base) + "/"),
                 "open browser failed: ");
}

// Only text that login_url_to_open accepts reaches the opener, and a refusal carries its reason.
void host_open_login(Invocation& call) {
  auto requested = call.string_arg("url");
  if (!requested) return call.reject(requested.error());
  auto url = login_url_to_open(*requested);
  if (!url) return call.reject(url.error());
  answer_null_or(call, call.app().open_with_default(*url), "open login browser failed: ");
}

// A missing window `main` is answered with null, not an error, so the call succeeds with nothing
// changed. The sidebar change is queued on the main thread, and the answer reflects what
// run_on_main_thread returns.
void host_set_native_chrome_sidebar_open(Invocation& call) {
  auto open = call.bool_arg("open");
  if (!open) return call.reject(open.error());
  auto window = main_webview_window(call.app());
  if (!window) return call.resolve("null");
  answer_null_or(call, call.app().run_on_main_thread([window = *window, open = *open] {
    macos_chrome::set_native_chrome_sidebar_open(window, open);
  }));
}

// Needs no window, unlike the sidebar command: the dark setting is applied on the main thread, and
// the answer is whatever run_on_main_thread returns.
void host_set_native_chrome_dark(Invocation& call) {
  auto dark = call.bool_arg("dark");
  if (!dark) return call.reject(dark.error());
  answer_null_or(call, call.app().run_on_main_thread([dark = *dark] { macos_chrome::set_native_chrome_dark(dark); }));
}

// A name and a plain function pointer keep the table constexpr; only captureless lambdas convert
// to the pointer type.
struct HostCommand {
  std::string_view name;
  void (*run)(Invocation& call);
};

// Names are all distinct, so the linear search finds at most one entry. The lambdas adapt the
// tasks that take their Invocation by value, copying the call into them, and host_get_runtime_info
// reuses get_server_info.
constexpr std::array<HostCommand, 13> kHostCommands{{
    {"connect_server", [](Invocation& call) { spawn_connect_server(call); }},
    {"get_server_info", get_server_info},
    {"set_api_base", set_api_base},
    {"open_in_browser", open_in_browser},
    {"host_get_runtime_info", get_server_info},
    {"host_reconnect", [](Invocation& call) { spawn_host_reconnect(call); }},
    {"host_open_logs", [](Invocation& call) { spawn_open_logs(call); }},
    {"host_pick_folder", [](Invocation& call) { queue_folder_picker(call); }},
    {"host_get_diagnostics", [](Invocation& call) { spawn_diagnostics(call, DiagnosticsAnswer::Record); }},
    {"host_export_diagnostics", [](Invocation& call) { spawn_diagnostics(call, DiagnosticsAnswer::Markdown); }},
    {"host_open_login", host_open_login},
    {"host_set_native_chrome_sidebar_open", host_set_native_chrome_sidebar_open},
    {"host_set_native_chrome_dark", host_set_native_chrome_dark},
}};

}  // namespace

// Scans the thirteen entries in order and runs the first whose name equals the command. False
// means no entry matched and nothing has answered the invocation here.
bool dispatch_host_command(Invocation& invocation) {
  for (const HostCommand& command : kHostCommands) {
    if (command.name == invocation.command()) {
      command.run(invocation);
      return true;
    }
  }
  return false;
}

void reply_server_info(const platform::Responder& replier, const Result<remote::ServerInfo>& result) {
  if (result) {
    replier.resolve(remote::server_info_json(*result));
  } else {
    replier.reject(result.error());
  }
}

void emit_engine_status(const platform::App& app, remote::EngineStatus status) {
  (void)app.emit("engine-status", json_string(remote::engine_status_name(status)));
}

// The state and the logs directory are looked up inside the spawned task, so the command returns
// at once and every failure is answered from the task.
void spawn_open_logs(Invocation invocation) {
  invocation.app().runtime().spawn([call = std::move(invocation)] {
    auto state = call.state<RemoteState>();
    if (!state) return call.reject(state.error());
    auto logs_dir = remote::engine_logs_dir(**state);
    if (!logs_dir) return call.reject(logs_dir.error());
    answer_null_or(call, call.app().open_with_default(logs_dir->string()), "open logs failed: ");
  });
}

Result<std::string> login_url_to_open(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (trimmed.empty()) return fail("login url is empty");
  auto url = url::parse(trimmed);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) return fail("login url must be http or https");
  // The parser's form, so the opener sees exactly the URL that was checked.
  return url->href();
}

}  // namespace harlune
