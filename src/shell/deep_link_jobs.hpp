#pragma once
// The window work of the deep-link hand-off: jobs that run on the main thread.

#include <string>

#include "base/result.hpp"
#include "platform/app.hpp"
#include "remote/deep_link.hpp"

namespace harlune {

// Opening the gateway's session address in window `main` after a sign-in.
struct WebuiNavigateJob {
  platform::App app;
  std::string session_address;
};

// Main thread: shows window `main`, restores it and gives it the focus, each failure
// ignored; nothing when the window does not exist.
void focus_main_window_job(const platform::App& app);

// Main thread: opens the session address; a failure is one line on standard error.
void webui_navigate_job(const WebuiNavigateJob& job);

// Queues webui_navigate_job on the main thread; fails only when it cannot be queued.
Result<void> run_webui_navigate_job(const platform::App& app, WebuiNavigateJob job);

// What the deep-link listener is handed: each action only queues its job.
remote::DeepLinkWindowActions deep_link_window_actions(const platform::App& app);

}  // namespace harlune
