#pragma once
// Setup once the event loop runs, and the automatic connection it starts.

#include <chrono>
#include <memory>
#include <string>

#include "base/result.hpp"
#include "platform/app.hpp"
#include "remote/deep_link.hpp"
#include "remote/remote_state.hpp"

namespace harlune {

// Data directory, gateway address, instance token, shared state, deep-link
// listener, window `main` on the boot page, then the automatic connection.
Result<void> setup_app(platform::App& app);

// Connects once, then shows the Web UI or tells the boot page why it cannot.
// `auto_connect` (begun on the state's `connects`) ends once the Web UI's navigation
// is queued, so a sign-in link that waited for it navigates after it.
void auto_connect_worker(platform::App app, std::shared_ptr<remote::RemoteState> state,
                         remote::ConnectActivity::Ticket auto_connect);

// Main thread: opens the Web UI; a failure goes to the boot page as boot-error.
void open_remote_webui_on_main(const platform::App& app, const std::string& url);

// "boot-error" with the message, to every page and listener.
Result<void> emit_boot_error(const platform::App& app, std::string message);

// How long a boot-error waits for the boot page to listen before it is sent anyway:
// an event sent before would be lost, and the page would show "Connecting…" for good.
inline constexpr auto kBootPageListenLimit = std::chrono::seconds(30);

}  // namespace harlune
