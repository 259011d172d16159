/*
 * Queues window work for the deep-link hand-off on the main thread: either focusing window `main`,
 * or opening a sign-in's session address there.
 */
#include "shell/deep_link_jobs.hpp"

#include <utility>

#include "base/stderr_line.hpp"
#include "shell/main_window.hpp"

namespace harlune {

void focus_main_window_job(const platform::App& app) {
  auto window = main_webview_window(app);
  if (!window) return;
  (void)window->show();
  (void)window->unminimize();
  (void)window->focus();
}

void webui_navigate_job(const WebuiNavigateJob& job) {
  // The failure is only printed. Nothing returns it to the caller, which learned only that the job
  // was queued.
  if (auto opened = open_remote_webui(job.app, job.session_address); !opened) {
    print_stderr_line("harlune-desktop: oauth navigate failed: " + opened.error());
  }
}

Result<void> run_webui_navigate_job(const platform::App& app, WebuiNavigateJob job) {
  return app.run_on_main_thread([job = std::move(job)] { webui_navigate_job(job); });
}

remote::DeepLinkWindowActions deep_link_window_actions(const platform::App& app) {
  // A focus that cannot be queued is dropped without a word, while navigate returns the queueing
  // failure to the listener.
  return {
      .focus_main_window = [app] { (void)app.run_on_main_thread([app] { focus_main_window_job(app); }); },
      .navigate_main_window =
          [app](std::string session_address) {
            return run_webui_navigate_job(app, WebuiNavigateJob{app, std::move(session_address)});
          },
  };
}

}  // namespace harlune
