#pragma once
// harlune:// links handed over by the desktop: a sign-in-done link brings the
// main window forward, a sign-in callback link trades its code and state with
// the gateway for a session and opens the gateway's session address.
// Best effort throughout: outcomes are lines on standard error, nothing more.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "base/stderr_line.hpp"
#include "base/worker_queue.hpp"
#include "remote/local_address.hpp"
#include "remote/redaction.hpp"
#include "remote/remote_state.hpp"
#include "sys/process/process.hpp"
#include "url/url.hpp"

namespace harlune::remote {

// Window work belongs to the shell; it hands in these two, each of which only
// queues its job on the main thread.
struct DeepLinkWindowActions {
  std::function<void()> focus_main_window;
  // Opens the address in window `main`; fails only when the job cannot be queued.
  std::function<Result<void>(std::string url)> navigate_main_window;
};

// Where the lines meant for the user go: one call per line, no line end.
using LinePrinter = std::function<void(const std::string& line)>;
inline const LinePrinter STDERR_PRINTER = [](const std::string& line) { print_stderr_line(line); };

inline constexpr std::size_t kMaxSignInThreads = 4;
// Links of one hand-over beyond these are dropped, and the count is printed.
inline constexpr std::size_t kMaxLinksPerHandOver = 64;

// What the "deep-link://new-url" listener owns for as long as it is subscribed.
struct DeepLinkListenerData {
  DeepLinkWindowActions actions;
  std::shared_ptr<RemoteState> state;
  LinePrinter print_line = STDERR_PRINTER;
  std::shared_ptr<WorkerQueue> sign_ins = std::make_shared<WorkerQueue>(kMaxSignInThreads);
};

// One delivery of the event: `payload_json` is a JSON array of absolute URLs.
// A payload that is anything else is ignored whole. Sign-ins are queued for
// the listener's few sign-in threads, in order; nothing here blocks.
void handle_deep_link_event(const DeepLinkListenerData& listener, std::string_view payload_json);

// The listener setup subscribes to "deep-link://new-url": it owns `listener` for as
// long as it is kept and hands every event's payload to handle_deep_link_event.
std::function<void(std::string_view payload_json)> deep_link_listener(
    std::shared_ptr<const DeepLinkListenerData> listener);

// The sign-in hand-off for one link, on the calling thread: exchange, log
// line, navigate. A failure prints "harlune-desktop: oauth complete failed: …".
// From the end of its wait until its navigation is queued, a stop of the engine
// waits for it (ConnectActivity::begin_sign_in).
void complete_desktop_oauth(const DeepLinkWindowActions& actions, const std::string& link_text,
                            RemoteState& state, const LinePrinter& print_line = STDERR_PRINTER,
                            LinkArrival arrival = {});

// The exchange alone: the session address to open, or the failure text. A valid
// link first waits for the connects, reconnects and stops under way (the state's
// `connects`) and goes to the address they leave; when one was under way (now or at
// the link's `arrival`) and the last of them failed, it fails with "connect failed: …".
// A stop of the engine waits for its POST.
Result<std::string> exchange_desktop_oauth(const std::string& link_text, RemoteState& state,
                                           LinkArrival arrival = {});

// The most of the gateway's sign-in reply that is read; a longer one fails the exchange.
inline constexpr std::size_t kMaxCompleteReplyBytes = 1024 * 1024;

// POST {base}/auth/desktop/complete, only to the addresses of `route`; the body
// (which holds the code and state) goes to curl on its standard input, never on
// its command line.
sys::Command desktop_complete_command(std::string_view base, const PinnedRoute& route, std::string body);

// What the listener does with a link, given its serialisation.
enum class DeepLinkAction { Nothing, FocusMainWindow, CompleteSignIn };
DeepLinkAction deep_link_action(std::string_view link_text);

// Host "auth" with path "done", or a path ending in "auth/done" (slashes at
// both ends of the path do not count).
bool is_sign_in_done_link(const url::Url& link);
// The same with "callback".
bool is_sign_in_callback_link(const url::Url& link);

// Every byte but ASCII letters, digits and "-._~" as %XX (upper-case hex).
std::string percent_encode_component(std::string_view text);

}  // namespace harlune::remote
