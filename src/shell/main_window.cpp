/*
 * Finds, builds and navigates window `main`, and runs the page-load hook that injects the shell's
 * scripts. open_remote_webui normalizes the address, then either navigates the existing window or
 * builds a new one carrying the three initialization scripts. REMOTE_WINDOW_PENDING is raised
 * during a build, and a detached thread lowers it 500 ms after a successful one. Every logged URL
 * first passes through redact_url_secrets.
 */
#include "shell/main_window.hpp"

#include <chrono>
#include <thread>

#include "base/stderr_line.hpp"
#include "base/text.hpp"
#include "config/main_window_config.hpp"
#include "remote/probes.hpp"
#include "remote/redaction.hpp"
#include "shell/chrome_adapters.hpp"
#include "shell/page_scripts.hpp"
#include "url/url.hpp"

namespace harlune {

std::atomic<bool> REMOTE_WINDOW_PENDING{false};

namespace {

constexpr auto kPendingWindowGrace = std::chrono::milliseconds(500);

platform::TitleBarStyle platform_title_bar(config::TitleBarStyle style) {
  return style == config::TitleBarStyle::Overlay ? platform::TitleBarStyle::Overlay
                                                 : platform::TitleBarStyle::Visible;
}

// Clears the native title first. Only a failed navigation is an error, and the results of show and
// focus are ignored.
Result<void> navigate_existing(const platform::WebviewWindow& window, const url::Url& url) {
  (void)window.set_title("");
  // The session address after a sign-in carries a session token: logs show no secrets of a URL.
  print_stderr_line("harlune-desktop: navigate → " + remote::redact_url_secrets(url));
  if (auto navigated = window.navigate(url.href()); !navigated) {
    return fail("navigate to remote WebUI failed: " + navigated.error());
  }
  (void)window.show();
  (void)window.focus();
  return {};
}

Result<void> build_remote_window(const platform::App& app, const url::Url& url) {
  // Raised before build(), so the flag already holds for the whole build.
  REMOTE_WINDOW_PENDING.exchange(true);
  auto built = new_main_window_builder(app, platform::WebviewUrl::external(url.href()))
                   .initialization_script(boot_overlay_script())
                   .initialization_script(host_bridge_script())
                   .initialization_script(chrome_polish_script())
                   .build();
  // A failed build lowers the flag at once, with no grace period, as no window exists.
  if (!built) {
    REMOTE_WINDOW_PENDING.exchange(false);
    return fail("create remote window failed: " + built.error());
  }
  (void)built->show();
  (void)built->focus();
  // Detached, so the caller returns without waiting out the 500 ms grace.
  std::thread(clear_remote_window_pending).detach();
  return {};
}

}  // namespace

std::optional<platform::WebviewWindow> main_webview_window(const platform::App& app) {
  return app.get_webview_window(kMainWindowLabel);
}

platform::WindowBuilder new_main_window_builder(const platform::App& app, platform::WebviewUrl url) {
  // The same settings as the configuration's window entry, so the two cannot differ.
  const config::MainWindowConfig config = config::make_main_window_config();
  auto builder = app.window_builder(kMainWindowLabel, std::move(url));
  builder.title(config.title.value_or(""))
      .inner_size(config.inner_size.width, config.inner_size.height)
      .resizable(config.resizable)
      .title_bar_style(platform_title_bar(config.title_bar_style))
      .on_document_title_changed(keep_window_title_empty);
  // Minimum size and centering are applied only when the configuration sets them.
  if (config.min_inner_size) builder.min_inner_size(config.min_inner_size->width, config.min_inner_size->height);
  if (config.centered) builder.center();
  return builder;
}

void keep_window_title_empty(platform::WebviewWindow& window, const std::string&) { (void)window.set_title(""); }

Result<url::Url> normalize_webui_url(std::string_view text) {
  const std::string_view trimmed = trim_unicode_white_space(text);
  if (auto parsed = url::parse(trimmed)) {
    const std::string_view path = parsed->pathname();
    if ((!path.empty() && path != "/") || parsed->query() || parsed->fragment()) return parsed;
  }
  auto rebuilt = url::parse(remote::without_trailing_slashes(trimmed) + "/");
  if (!rebuilt) return std::move(rebuilt).take_error();
  return rebuilt;
}

Result<void> open_remote_webui(const platform::App& app, std::string_view url_text) {
  auto url = normalize_webui_url(url_text);
  if (!url) return std::move(url).take_error();
  // The existing window is reused; a new one is built only when window `main` is absent.
  if (auto window = main_webview_window(app)) return navigate_existing(*window, *url);
  return build_remote_window(app, *url);
}

// Sleeps on its own thread, so the flag stays raised for the grace period after the window was
// shown.
void clear_remote_window_pending() {
  std::this_thread::sleep_for(kPendingWindowGrace);
  REMOTE_WINDOW_PENDING.exchange(false);
}

// Only the Finished phase acts. Bridge and chrome-polish scripts go into every finished page,
// local ones included. The boot overlay and native chrome follow only for http and https URLs. A
// URL that does not parse is logged unredacted as received.
void handle_page_load(platform::WebviewWindow& window, const platform::PageLoadEvent& event) {
  if (event.phase != platform::LoadPhase::Finished) return;
  const std::string& url = event.url;
  const auto parsed = url::parse(url);
  print_stderr_line("harlune-desktop: page load finished " +
                            (parsed ? remote::redact_url_secrets(*parsed) : url));
  (void)macos_chrome::eval_script(window, host_bridge_script());
  (void)macos_chrome::eval_script(window, chrome_polish_script());
  if (!url.starts_with("http://") && !url.starts_with("https://")) return;
  (void)macos_chrome::eval_script(window, boot_overlay_script());
  const platform::App app = window.app();
  // Native chrome is installed on window `main`, from the main thread, whichever window's page
  // finished.
  if (auto main = main_webview_window(app)) {
    (void)app.run_on_main_thread([app, main = *main] { macos_chrome::install_native_chrome(app, main); });
  }
}

}  // namespace harlune
