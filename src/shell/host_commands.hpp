#pragma once
// The thirteen host commands that pages of window `main` invoke, and the events
// that report the engine's state to them.

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "platform/app.hpp"
#include "remote/remote_state.hpp"

namespace harlune {

// Runs or starts the named command and answers the invocation (now or from its
// task). False for any other name, which the platform answers as not found.
bool dispatch_host_command(platform::Invocation& invocation);

// Answers with the record's JSON object, or with the message.
void reply_server_info(const platform::Responder& replier, const Result<remote::ServerInfo>& result);

// "engine-status" to every page and listener; failures are of no consequence.
void emit_engine_status(const platform::App& app, remote::EngineStatus status);

// The task of host_open_logs; answers when the opener has been asked.
void spawn_open_logs(platform::Invocation invocation);

// What host_open_login hands to the opener: an http or https URL, never a program
// or a file.
Result<std::string> login_url_to_open(std::string_view text);

}  // namespace harlune
