#include "shell/host_command_tasks.hpp"

#include <future>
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

void finish_connect(const Invocation& call, const ConnectTask& task, Result<ConnectOutcome> joined) {
  if (!joined) return call.reject(task.join_error + joined.error());
  const Result<ServerInfo>& info = joined->info;
  if (!info) return call.reject(info.error());
  emit_engine_status(call.app(), info->engine_status);
  if (auto opened = open_remote_webui(call.app(), info->api_base); !opened) return call.reject(opened.error());
  reply_server_info(call.responder(), info);
}

void spawn_connect_task(Invocation invocation, ConnectTask task) {
  invocation.app().runtime().spawn([call = std::move(invocation), task] {
    auto state = call.state<RemoteState>();
    if (!state) return call.reject(state.error());
    emit_engine_status(call.app(), task.first_status);
    call.app().runtime().run_blocking<ConnectOutcome>(
        [state = *state, task]() -> Result<ConnectOutcome> { return ConnectOutcome{task.connect(*state)}; },
        [call, task](Result<ConnectOutcome> joined) { finish_connect(call, task, std::move(joined)); });
  });
}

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

void spawn_pick_folder(Invocation invocation) {
  invocation.app().runtime().spawn([call = std::move(invocation)] {
    // Only the picker's callback holds the sending end: if the job is dropped
    // unrun, the promise breaks and the wait below ends.
    auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
    auto chosen = answer->get_future();
    (void)call.app().pick_folder("Choose project folder", [answer = std::move(answer)](
                                                              std::optional<std::string> folder) mutable {
      answer->set_value(std::move(folder));
      answer.reset();
    });
    std::optional<std::string> folder;
    try {
      folder = chosen.get();
    } catch (const std::future_error&) {
      return call.reject("folder picker closed unexpectedly");
    }
    call.resolve(folder ? json_string(*folder) : "null");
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
