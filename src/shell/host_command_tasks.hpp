#pragma once
// The host commands that answer later: on the asynchronous runtime when they end, or
// when the user closes their dialog.

#include "platform/app.hpp"

namespace harlune {

void spawn_connect_server(platform::Invocation invocation);
void spawn_host_reconnect(platform::Invocation invocation);
// Puts the folder picker in line with the window's other dialogs at once, on the
// calling thread, so it keeps the place the page asked for.
void queue_folder_picker(const platform::Invocation& invocation);

enum class DiagnosticsAnswer { Record, Markdown };
// The report is built on the blocking pool: its tools can take seconds.
void spawn_diagnostics(platform::Invocation invocation, DiagnosticsAnswer answer);

}  // namespace harlune
