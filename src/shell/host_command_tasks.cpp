#include "shell/host_command_tasks.hpp"

#include <memory>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "remote/connect.hpp"
#include "shell/diagnostics.hpp"
#include "shell/host_commands.hpp"
#include "shell/main_window.hpp"

namespace harlune {
namespace {

using platform::Invocation;
using remote::RemoteState;
using remote::ServerInfo;

// The connect routine's own result, kept apart from a job that never returned one.
struct ConnectOutcome {
  Result<ServerInfo> info;
};

struct ConnectTask {
  remote::EngineStatus first_status;
  Result<ServerInfo> (*connect)(RemoteState& state);
  const char* join_error;
};

void finish_connect(const Invocation& call, const ConnectTask& task, Result<ConnectOutcome> joined,
                    remote::ConnectActivity::Ticket& connecting) {
  if (!joined) {
    connecting.finish(task.join_error + joined.error());
    return call.reject(task.join_error + joined.error());
  }
  const Result<ServerInfo>& info = joined->info;
  if (!info) {
    connecting.finish(info);
    return call.reject(info.error());
  }
  emit_engine_status(call.app(), info->engine_status);
  // The navigation is made (off the main thread it is waited for) before a sign-in
  // that waited for this connect may navigate to its session page.
  auto opened = open_remote_webui(call.app(), info->api_base);
  connecting.finish();
  if (!opened) return call.reject(opened.error());
  reply_server_info(call.responder(), info);
}

void spawn_connect_task(Invocation invocation, ConnectTask task) {
  auto state = invocation.state<RemoteState>();
  if (!state) return invocation.reject(state.error());
  // Under way from the command on: a sign-in link from now waits for it. Shared, as
  // the task's closures must be copyable.
  auto connecting = std::make_shared<remote::ConnectActivity::Ticket>((*state)->connects->begin());
  invocation.app().runtime().spawn([call = std::move(invocation), task, state = *state, connecting] {
    emit_engine_status(call.app(), task.first_status);
    call.app().runtime().run_blocking<ConnectOutcome>(
        [state, task]() -> Result<ConnectOutcome> { return ConnectOutcome{task.connect(*state)}; },
        [call, task, connecting](Result<ConnectOutcome> joined) {
          finish_connect(call, task, std::move(joined), *connecting);
        });
  });
}

// The folder picker's answer to the page, given once; when it is dropped without one,
// the picker closed unexpectedly.
class PickerAnswer {
 public:
  explicit PickerAnswer(platform::Responder responder) : responder_(std::move(responder)) {}
  ~PickerAnswer() {
    if (!responder_.answered()) responder_.reject("folder picker closed unexpectedly");
  }
  PickerAnswer(const PickerAnswer&) = delete;
  PickerAnswer& operator=(const PickerAnswer&) = delete;
  void give(std::string json_text) const { responder_.resolve(std::move(json_text)); }
  void refuse(std::string reason) const { responder_.reject(std::move(reason)); }

 private:
  platform::Responder responder_;
};

std::optional<std::string> display_of(const platform::App& app) {
  auto description = app.primary_display_description();
  if (!description) return std::nullopt;
  return std::move(*description);
}

}  // namespace

void spawn_connect_server(Invocation invocation) {
  spawn_connect_task(std::move(invocation), {remote::EngineStatus::Starting, remote::connect_engine,
                                             "connect task join error: "});
}

void spawn_host_reconnect(Invocation invocation) {
  spawn_connect_task(std::move(invocation), {remote::EngineStatus::Restarting, remote::reconnect_engine_job,
                                             "reconnect task join error: "});
}

void queue_folder_picker(const Invocation& invocation) {
  // The picker answers on the main thread when the user closes it; nothing waits for
  // it meanwhile. Only the picker's callback holds the answer: a job dropped unrun
  // answers that the picker closed unexpectedly.
  auto answer = std::make_shared<PickerAnswer>(invocation.responder());
  (void)invocation.app().pick_folder(invocation.window_label(), "Choose project folder",
                                     [answer](Result<std::optional<std::string>> folder) {
                                       if (!folder) return answer->refuse(folder.error());
                                       answer->give(*folder ? json_string(**folder) : "null");
                                     });
}

void spawn_diagnostics(Invocation invocation, DiagnosticsAnswer answer) {
  auto state = invocation.state<RemoteState>();
  if (!state) return invocation.reject(state.error());
  const platform::App app = invocation.app();
  app.runtime().run_blocking<DiagnosticsReport>(
      [state = *state, app]() {
        return collect_diagnostics(*state, live_diagnostics_system([app] { return display_of(app); }));
      },
      [call = std::move(invocation), answer](Result<DiagnosticsReport> report) {
        if (!report) return call.reject(report.error());
        call.resolve(answer == DiagnosticsAnswer::Record ? diagnostics_report_json(*report)
                                                         : json_string(report->report));
      });
}

}  // namespace harlune
