/*
 * AppCore is the shared core behind the App, WebviewWindow and builder handles. A page's invoke
 * passes the loopback-document check and the access rule, then goes to the platform's plugin
 * commands or the host dispatcher. Emitted events go to page listeners as scripts run on the main
 * thread, and then to in-process listeners. Dialogs wait in one queue per window, and deep links
 * are held until something listens for them. Exit runs as an ExitRequested run event, then an Exit
 * event, then all windows close and the process ends with `_exit`.
 */
#include "platform/app_core.hpp"

#include <unistd.h>

#include <cstdio>
#include <exception>

#include "base/exception_text.hpp"
#include "base/text.hpp"
#include "objc/message.hpp"
#include "platform/page_api.hpp"
#include "platform/page_server.hpp"

namespace harlune::platform {

namespace {

}  // namespace

// `opener_launches_` is built from the moved-in `settings_`, so `settings_` must be declared
// before it or this would read a moved-from or unbuilt value.
AppCore::AppCore(AppSettings settings, std::vector<Plugin> plugins, PageLoadHook page_load, SetupHook setup,
                 CommandDispatcher dispatcher)
    : settings_(std::move(settings)),
      plugins_(std::move(plugins)),
      page_load_(std::move(page_load)),
      setup_(std::move(setup)),
      dispatcher_(std::move(dispatcher)),
      opener_launches_(settings_.opener_launches) {}

// On the main thread the job has finished before this returns. Elsewhere the result only says
// whether posting worked, and the job runs later.
Result<void> AppCore::run_on_main(std::function<void()> job) {
  if (on_main_thread()) {
    job();
    return {};
  }
  return post_to_main(std::move(job));
}

bool AppCore::has_window(const std::string& label) const {
  std::lock_guard lock(mutex_);
  return windows_.contains(label);
}

// Returns a borrowed pointer; the map's StrongRef owns the object until window_destroyed erases
// it.
Result<objc::id> AppCore::ns_window(const std::string& label) const {
  const auto found = ns_windows_.find(label);
  if (found == ns_windows_.end()) return fail("window " + label + " does not exist");
  return found->second.get();
}

std::vector<std::string> AppCore::window_labels() const {
  std::lock_guard lock(mutex_);
  return {windows_.begin(), windows_.end()};
}

// The caller is refused when there is no access rule, or when its loopback document was not
// recorded at commit; in both cases the rule is never consulted. Only admitted invokes reach a
// command, and they carry the rule's entries with them.
void AppCore::handle_invoke(const std::string& webview_label, std::string command, Json args,
                            const std::string& url, Responder responder) {
  // One webview per window: both carry the same label.
  const std::string& window_label = webview_label;
  PageOrigin origin = classify_page_origin(url);
  auto admitted = settings_.access_check && loopback_page_admitted(webview_label, url)
                      ? settings_.access_check(command, window_label, webview_label, origin)
                      : std::nullopt;
  if (!admitted) {
    // The whole name, as the page sent it, on one line: a NUL would cut it short.
    responder.reject("Command " + escape_control_characters(command) + " not allowed by the access rule");
    return;
  }
  // A name such as "plugin:opener|open_url" goes to the platform's commands. Any other name goes
  // to the dispatcher, and when the dispatcher returns false the page gets "not found".
  Invocation invocation(command, std::move(args), app(), window_label, webview_label, std::move(origin),
                        responder, std::move(*admitted));
  // An exception from either path becomes a rejection that carries the exception text, so the
  // page's promise still settles.
  try {
    if (command.starts_with("plugin:")) {
      handle_platform_command(*this, invocation);
      return;
    }
    if (dispatcher_ && dispatcher_(invocation)) return;
    responder.reject("Command " + command + " not found");
  } catch (...) {
    responder.reject("Command " + command + " failed: " + exception_text(std::current_exception()));
  }
}

// The name and payload are checked before anyone is reached, so a bad call delivers nothing. Every
// page delivery is built here and evaluated in a single main-thread job.
Result<void> AppCore::emit(std::string_view event, std::string payload_json,
                           std::optional<std::string_view> target_webview, EventSource source) {
  if (auto valid = check_event_name(event); !valid) return valid;
  if (!Json::accept(payload_json)) return fail("the payload of event " + std::string(event) + " is not JSON");
  auto recipients = events_.recipients(event, target_webview);
  if (!recipients.pages.empty()) {
    std::vector<std::pair<std::string, std::string>> deliveries;
    for (const auto& listener : recipients.pages) {
      deliveries.emplace_back(listener.webview_label,
                              event_delivery_script(listener.callback, event, listener.id, payload_json));
    }
    // The captured shared pointer keeps the core alive until the posted job has run.
    auto posted = run_on_main([self = shared_from_this(), deliveries = std::move(deliveries)] {
      for (const auto& [label, script] : deliveries) (void)self->evaluate_script(label, script);
    });
    if (!posted) return posted;
  }
  // Events from a page reach only pages, never in-process listeners.
  if (source == EventSource::Page) return {};
  for (const auto& listener : recipients.processes) {
    // A throwing listener is logged and the remaining listeners still run.
    try {
      (*listener.handler)(Event{std::string(event), listener.id, payload_json});
    } catch (...) {
      std::fprintf(stderr, "harlune-desktop: listener of %s failed: %s\n", std::string(event).c_str(),
                   exception_text(std::current_exception()).c_str());
    }
  }
  return {};
}

Result<EventId> AppCore::listen(std::string event, EventHandler handler) {
  if (auto valid = check_event_name(event); !valid) return std::move(valid).take_error();
  const bool deep_links = event == deep_link_event;
  const EventId id = events_.add_process_listener(std::move(event), std::move(handler));
  // Links that came before anyone listened go out once the subscriber's caller is done.
  if (deep_links) (void)post_to_main([self = shared_from_this()] { self->flush_deep_links(); });
  return id;
}

Result<EventId> AppCore::listen_from_page(const std::string& webview_label, std::string event,
                                          std::int64_t callback) {
  if (auto valid = check_event_name(event); !valid) return std::move(valid).take_error();
  const bool deep_links = event == deep_link_event;
  const EventId id = events_.add_page_listener(webview_label, std::move(event), callback);
  if (deep_links) (void)post_to_main([self = shared_from_this()] { self->flush_deep_links(); });
  return id;
}

// The queue's turn ends only after `done` has run, so the window's next dialog comes up after this
// callback.
void AppCore::ask_file_dialog(FileDialogRequest request, FileDialogDone done, DialogQueue::Refuse refused) {
  // The label is copied because `request` is moved into the lambda that is built in the same call.
  const std::string window = request.window_label;
  ask_dialog(
      window,
      [this, request = std::move(request), done = std::move(done)](DialogQueue::Turn turn) {
        show_native_file_dialog(request, [done, turn](std::vector<std::string> paths) {
          done(std::move(paths));
          turn.end();
        });
      },
      std::move(refused));
}

void AppCore::ask_message_dialog(MessageDialogRequest request, std::function<void()> done,
                                 DialogQueue::Refuse refused) {
  const std::string window = request.window_label;
  ask_dialog(
      window,
      [this, request = std::move(request), done = std::move(done)](DialogQueue::Turn turn) {
        show_native_message_dialog(request, [done, turn] {
          done();
          turn.end();
        });
      },
      std::move(refused));
}

// A window that is gone refuses at once. Otherwise the window's queue is made on first use and
// keyed by label.
void AppCore::ask_dialog(const std::string& window_label, DialogQueue::Show show, DialogQueue::Refuse refused) {
  if (!has_window(window_label)) return refused(DialogQueue::window_closed_text());
  auto& queue = dialog_queues_[window_label];
  if (!queue) queue = DialogQueue::create();
  queue->ask(std::move(show), std::move(refused));
}

// The first registered plugin of a kind wins; nullptr when none of that kind was added.
const Plugin* AppCore::plugin(Plugin::Kind kind) const {
  for (const auto& registered : plugins_) {
    if (registered.kind == kind) return &registered;
  }
  return nullptr;
}

Result<void> AppCore::open_with_default(const std::string& target) {
  const Plugin* opener = plugin(Plugin::Kind::Opener);
  if (opener == nullptr) return fail("the opener plugin is not registered");
  // A launch is taken from the budget before the open is tried, so a failing open still uses one
  // up. With 5 per 10 s, the sixth call within 10 s is refused.
  if (auto taken = opener_launches_.take(); !taken) return taken;
  return opener->open ? opener->open(target) : default_open(target);
}

void AppCore::deliver_deep_links(const std::vector<std::string>& urls) {
  if (plugin(Plugin::Kind::DeepLink) == nullptr) return;
  std::vector<std::string> links;
  for (const auto& url : urls) {
    const auto colon = url.find(':');
    if (colon == std::string::npos) continue;
    const std::string scheme = lower_ascii(std::string_view(url).substr(0, colon));
    for (const auto& wanted : settings_.deep_link_schemes) {
      if (scheme == lower_ascii(wanted)) {
        links.push_back(url);
        break;
      }
    }
  }
  if (links.empty()) return;
  {
    std::lock_guard lock(mutex_);
    // Only the latest batch is kept as current, while every batch waits in the queue.
    current_deep_links_ = links;
    waiting_deep_links_.push_back(std::move(links));
  }
  flush_deep_links();
}

// Each waiting batch is emitted once, as its own event, and only after a listener exists. The
// batches are swapped out under the lock and emitted after it is released.
void AppCore::flush_deep_links() {
  std::vector<std::vector<std::string>> batches;
  {
    std::lock_guard lock(mutex_);
    if (!events_.has_listeners(deep_link_event)) return;
    batches.swap(waiting_deep_links_);
  }
  for (const auto& batch : batches) {
    (void)emit(deep_link_event, to_json_text(Json(batch)), std::nullopt, EventSource::App);
  }
}

std::optional<std::vector<std::string>> AppCore::current_deep_links() const {
  std::lock_guard lock(mutex_);
  return current_deep_links_;
}

// The handler is stored before the loop starts, so every run event of the loop reaches it. This
// never returns.
void AppCore::run(RunEventHandler handler) {
  run_event_handler_ = std::move(handler);
  end_process(run_native_loop());
}

// `_exit` skips static destructors and atexit handlers, which is why stdio is flushed by hand
// first.
void AppCore::end_process(int exit_code) {
  close_all_windows();
  std::fflush(nullptr);
  _exit(exit_code);
}

// An exception from the handler is logged and not propagated into the event loop.
void AppCore::notify_run_event(RunEvent& event) {
  if (!run_event_handler_) return;
  try {
    App handle = app();
    run_event_handler_(handle, event);
  } catch (...) {
    std::fprintf(stderr, "harlune-desktop: run-event handler failed: %s\n",
                 exception_text(std::current_exception()).c_str());
  }
}

// Off the main thread this re-posts itself. Once exiting has begun, later requests are ignored.
// With no code given, the exit code is 0.
void AppCore::request_exit(std::optional<int> exit_code) {
  if (!on_main_thread()) {
    (void)post_to_main([self = shared_from_this(), exit_code] { self->request_exit(exit_code); });
    return;
  }
  if (exiting_) return;
  RunEvent event(RunEventKind::ExitRequested, exit_code);
  notify_run_event(event);
  if (event.exit_prevented()) return;
  exit_now(exit_code.value_or(0));
}

// True lets the close go ahead. With two windows open it is simply true. For the last window an
// exit is requested; if that is not prevented the process ends inside the call, so reaching the
// return means it was prevented.
bool AppCore::window_close_requested(const std::string& label) {
  if (exiting_ || window_labels().size() > 1 || !has_window(label)) return true;
  request_exit(std::nullopt);
  return false;  // still here: the request was prevented
}

void AppCore::exit_now(int exit_code) {
  // Set before the Exit event, so any close request made while it is handled goes straight
  // through.
  exiting_ = true;
  RunEvent event(RunEventKind::Exit, exit_code);
  notify_run_event(event);
  end_process(exit_code);
}

// A setup that fails or throws prints its error and ends the process with code 1 without sending
// any run event. `exiting_` is set first so that the closing windows do not request exit.
void AppCore::run_setup() {
  if (!setup_) return;
  Result<void> result;
  try {
    App handle = app();
    result = setup_(handle);
  } catch (...) {
    result = fail(exception_text(std::current_exception()));
  }
  if (!result) {
    std::fprintf(stderr, "Failed to setup app: %s\n", result.error().c_str());
    exiting_ = true;
    end_process(1);
  }
}

// The label is recorded under the lock for other threads. The NSWindow object is allocated and
// adopted, so this map holds its only reference.
void AppCore::window_created(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_.insert(label);
  }
  using namespace objc::literals;
  ns_windows_.insert_or_assign(
      label, objc::StrongRef::adopt(objc::msg_send<objc::id>(objc::objc_alloc("NSWindow"_cls), "init"_sel)));
}

// Page listeners, the recorded loopback document and the dialog queue all go with the label.
void AppCore::window_destroyed(const std::string& label) {
  {
    std::lock_guard lock(mutex_);
    windows_.erase(label);
  }
  ns_windows_.erase(label);
  events_.remove_page_listeners(label);
  loopback_documents_.erase(label);
  // Before the window's dialogs go with it, so none of the waiting ones comes up meanwhile.
  if (const auto queue = dialog_queues_.extract(label)) queue.mapped()->close();
}

// An exception from the hook is logged and does not reach the caller.
void AppCore::page_load(const std::string& label, const PageLoadEvent& event) {
  if (!page_load_) return;
  try {
    WebviewWindow window(shared_from_this(), label);
    page_load_(window, event);
  } catch (...) {
    std::fprintf(stderr, "harlune-desktop: page-load hook failed: %s\n",
                 exception_text(std::current_exception()).c_str());
  }
}

// True means a handler exists, even if it threw. False leaves the window as it is.
bool AppCore::page_given_up(const std::string& label, const PageLoss& loss) {
  if (!settings_.page_given_up) return false;
  try {
    WebviewWindow window(shared_from_this(), label);
    settings_.page_given_up(window, loss);
  } catch (...) {
    std::fprintf(stderr, "harlune-desktop: page-given-up handler failed: %s\n",
                 exception_text(std::current_exception()).c_str());
  }
  return true;
}

void AppCore::page_replaced(const std::string& label, const std::string& url) {
  // Listeners of the previous document are dropped, because the new document has to subscribe
  // again.
  events_.remove_page_listeners(label);
  // Once per document, at its commit: the page keeps what its load found, whatever the port does later.
  const PageServer server = loopback_page_server(url, ::geteuid());
  // When listener owners cannot be read, the server is treated as ours.
  if (server == PageServer::Ours || server == PageServer::Unknown) {
    loopback_documents_.insert_or_assign(label, *loopback_page_origin(url));
  } else {
    loopback_documents_.erase(label);
  }
  // The warning is printed once per core.
  if (server == PageServer::Unknown && !listener_owners_unreadable_said_) {
    listener_owners_unreadable_said_ = true;
    std::fprintf(stderr,
                 "harlune-desktop: cannot read who owns listening sockets (/proc/net/tcp, tcp6); loopback pages "
                 "meet the access rule without that check\n");
  }
}

// A document of another web process may still call after the next one committed, so
// the caller's own origin must be the one the commit found ours.
bool AppCore::loopback_page_admitted(const std::string& webview_label, const std::string& url) const {
  const auto origin = loopback_page_origin(url);
  // Non-loopback URLs are not checked here and are left to the access rule.
  if (!origin) return true;
  const auto document = loopback_documents_.find(webview_label);
  // If "main" committed its document on one loopback port, a call from a page on another loopback
  // port is refused, and so is a call from a webview with no recorded document.
  return document != loopback_documents_.end() && document->second == *origin;
}

}  // namespace harlune::platform
