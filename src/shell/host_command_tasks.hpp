#pragma once
// The host commands that run on the asynchronous runtime and answer when they end.

#include "platform/app.hpp"

namespace harlune {

void spawn_connect_server(platform::Invocation invocation);
void spawn_host_reconnect(platform::Invocation invocation);
void spawn_pick_folder(platform::Invocation invocation);

enum class DiagnosticsAnswer { Record, Markdown };
// The report is built on the blocking pool: its tools can take seconds.
void spawn_diagnostics(platform::Invocation invocation, DiagnosticsAnswer answer);

}  // namespace harlune
