// The platform layer in a real window under Xvfb: pages on our scheme and on loopback
// HTTP invoke commands through the gate, receive events and scripts, a foreign iframe
// gets nothing, deep links arrive, and exit requests come from SIGTERM and the close
// button. The app ends the process, so this is a plain program: exit status 0 = pass.

#include <httplib.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "platform/app.hpp"
#include "platform/page_api.hpp"

// Passed to posix_spawn so the second instance inherits this process's environment, including the
// session bus address.
extern char** environ;

namespace {

using namespace harlune;
using namespace harlune::platform;
using namespace harlune::testing;
using namespace std::chrono_literals;

// Carries named messages from page reports, HTTP handlers and hooks to the driver thread; take()
// is used throughout as a wait for the next message under a key.
Mailbox mail;
// Collects the outcome of every expectation; its failure count decides the exit code passed to
// request_exit.
Checks checks;

// Entry page of our scheme; its module script resolves against the page URL, so lookup_asset must
// answer "/main.js".
constexpr std::string_view kIndexHtml = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>start</title>
<script type="module" src="./main.js"></script></head><body><div id="root"></div></body></html>
)";

// Top-level await makes every report reach the driver in the order drive() takes them; both
// listeners are registered before "listening" is reported, so an emit the driver makes after
// taking it is heard.
constexpr std::string_view kMainJs = R"(
const internals = window.__HARLUNE_INTERNALS__;
const api = window.__HARLUNE__;
const report = (step, value) => internals.invoke("test_report", { step, value: String(value) });
const outcome = (promise) => promise.then((v) => "resolved " + JSON.stringify(v), (e) => "rejected " + String(e));
document.title = "Boot title";
await report("boot", JSON.stringify({
  init: window.__initOrder ?? null,
  page_api: typeof api?.core?.invoke,
  handler_in_page_world: typeof window.webkit?.messageHandlers?.["harlune-ipc"],
  window_label: api.window.getCurrentWindow().label,
  inner_size: window.innerWidth + "x" + window.innerHeight,
}));
await report("echo", JSON.stringify(await internals.invoke("test_echo", { z: 1, a: 2 })));
await report("async", JSON.stringify(await api.core.invoke("test_async")));
await report("unknown", await outcome(internals.invoke("no_such_command")));
await report("forbidden", await outcome(internals.invoke("test_forbidden")));
await report("version", await outcome(internals.invoke("plugin:app|version")));
await report("open-allowed", await outcome(api.opener.openUrl("https://example.org/a")));
await report("open-refused", await outcome(api.opener.openUrl("file:///etc/passwd")));
await report("unsupported", await outcome(internals.invoke("plugin:menu|new")));
await report("bad-args", await outcome(internals.invoke("test_needs_flag", { flag: "yes" })));
await api.event.listen("test-event", (e) => report("event", e.event + " " + JSON.stringify(e.payload)));
await api.event.once("test-event", (e) => report("once", JSON.stringify(e.payload)));
await report("listening", "");
)";

// A second page of our scheme that reports its own location through the gate as soon as it runs.
constexpr std::string_view kSecondHtml = R"(<!doctype html><html><body><script>
window.__HARLUNE_INTERNALS__.invoke("test_report", { step: "second", value: location.href });
</script></body></html>
)";

// Asset table for our scheme: keys are request paths with a leading slash, and any other key
// answers nullopt.
std::optional<std::string_view> lookup_asset(std::string_view key) {
  if (key == "/index.html") return kIndexHtml;
  if (key == "/main.js") return kMainJs;
  if (key == "/second.html") return kSecondHtml;
  return std::nullopt;
}

// Replaces every "@PORT@" with the port; the search restarts from the start each time, which ends
// because a port number never contains the mark.
std::string replace_port(std::string text, int port) {
  const std::string mark = "@PORT@";
  for (auto at = text.find(mark); at != std::string::npos; at = text.find(mark)) {
    text.replace(at, mark.size(), std::to_string(port));
  }
  return text;
}

// One server, two origins: 127.0.0.1 is admitted by the test's rule, localhost is not.
constexpr std::string_view kTopHtml = R"(<!doctype html><html><body>
<iframe src="http://localhost:@PORT@/frame.html"></iframe>
<script>window.__HARLUNE_INTERNALS__.invoke("test_report", { step: "remote", value: location.href });</script>
</body></html>
)";

constexpr std::string_view kFrameHtml = R"(<!doctype html><html><body><script>
const forged = (id) => new CustomEvent("harlune-ipc:request", { detail: JSON.stringify(
  { id, cmd: "test_report", args: { step: "frame-invoke", value: "from the iframe" } }) });
const seen = {
  internals: typeof window.__HARLUNE_INTERNALS__,
  handler: typeof (window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["harlune-ipc"]),
};
try { seen.parent_api = typeof parent.__HARLUNE_INTERNALS__; } catch (e) { seen.parent_api = "blocked"; }
window.dispatchEvent(forged(1));
if (seen.handler !== "undefined") {  // a handler here would take any URL this frame claims
  window.webkit.messageHandlers["harlune-ipc"].postMessage(JSON.stringify({ cmd: "test_report",
    args: { step: "frame-invoke", value: "forged" }, url: "http://127.0.0.1:@PORT@/top.html" })).catch(() => {});
}
try { parent.dispatchEvent(forged(2)); seen.parent_dispatch = "allowed"; } catch (e) { seen.parent_dispatch = "blocked"; }
fetch("/report?step=frame&value=" + encodeURIComponent(JSON.stringify(seen)));
</script></body></html>
)";

// A top page on localhost, which admit refuses; it reports over HTTP how its invoke ended, so a
// refusal shows up as an error text rather than no answer.
constexpr std::string_view kRefusedHtml = R"(<!doctype html><html><body><script>
window.__HARLUNE_INTERNALS__.invoke("test_report", { step: "refused-invoke", value: "x" }).then(
  () => fetch("/report?step=refused&value=resolved"),
  (e) => fetch("/report?step=refused&value=" + encodeURIComponent(String(e))));
</script></body></html>
)";

// A page whose load ends only once its image has come, reporting its window's load event.
constexpr std::string_view kSlowHtml = R"(<!doctype html><html><body><img src="/overtake/held.png"><script>
addEventListener("load", () => fetch("/report?step=slow-loaded&value=1"));
</script></body></html>
)";

// One call to the access rule, kept so drive() can check afterwards that nothing from the iframe
// reached it.
struct AccessCall {
  std::string command;
  std::string window;
  PageOrigin origin;
};
// Guards access_calls and opened, which are written from the platform's threads and read by the
// driver thread.
std::mutex access_mutex;
std::vector<AccessCall> access_calls;
std::vector<std::string> opened;  // guarded by access_mutex
// Set once from serve_on_loopback before the app is built, then only read by admit and the page
// handlers.
int http_port = 0;

std::optional<AccessEntries> admit(std::string_view command, std::string_view window, std::string_view,
                                   const PageOrigin& origin) {
  std::lock_guard lock(access_mutex);
  access_calls.push_back({std::string(command), std::string(window), origin});
  // The trailing slash keeps a prefix like port 80 from matching port 8080, and a page on
  // localhost fails this test although it is the same server.
  const std::string allowed_remote = "http://127.0.0.1:" + std::to_string(http_port) + "/";
  const bool page_ok = origin.local || origin.url.starts_with(allowed_remote);
  if (window != "main" || !page_ok || command == "test_forbidden") return std::nullopt;
  return AccessEntries();
}

// Invoke handler for the test's own commands: true means it took the invocation and answers it now
// or later, false that it does not know the name.
bool dispatch(Invocation& invocation) {
  const auto& command = invocation.command();
  if (command == "test_report") {
    const auto step = invocation.string_arg("step");
    // For the remote top page, records whether the gate marked it local and which URL it saw, so
    // drive() can check the page's own URL reached the gate.
    if (step && *step == "remote" && invocation.string_arg("value")) {
      mail.put("remote-origin", std::string(invocation.origin().local ? "local " : "remote ") + invocation.origin().url);
    }
    return dispatch_test_report(mail, invocation);
  }
  if (command == "test_echo") {
    mail.put("echo-args", to_json_text(invocation.args()));
    // The reply's keys are out of alphabetical order, so the page receiving them unchanged shows
    // the reply text passes through without re-sorting.
    invocation.resolve(R"({"zeta":1,"alpha":{"y":2,"x":[1,"two"]},"mid":null})");
    return true;
  }
  if (command == "test_async") {
    // Answered later, from a task, after a job on the blocking pool.
    invocation.app().runtime().run_blocking<std::string>(
        [] { return Result<std::string>(std::string(R"({"b":"blocking","a":"pool"})")); },
        [responder = invocation.responder()](Result<std::string> text) {
          if (text) {
            responder.resolve(*text);
          } else {
            responder.reject(text.error());
          }
        });
    return true;
  }
  if (command == "test_needs_flag") {
    // A non-boolean "flag" makes bool_arg fail, and its error text is exactly what the page
    // receives as the rejection.
    auto flag = invocation.bool_arg("flag");
    if (!flag) {
      invocation.reject(flag.error());
    } else {
      invocation.resolve("null");
    }
    return true;
  }
  return false;
}

// Routes for the loopback HTTP origin; cpp-httplib runs these handlers on its own threads, apart
// from the app's main thread.
void serve_pages(httplib::Server& server) {
  server.Get("/top.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(replace_port(std::string(kTopHtml), http_port), "text/html");
  });
  server.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(replace_port(std::string(kFrameHtml), http_port), "text/html");
  });
  server.Get("/refused.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kRefusedHtml), "text/html");
  });
  server.Get("/overtake/slow.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kSlowHtml), "text/html");
  });
  // Holds this response until the driver puts "release-image", which keeps the slow page's load
  // from ending until then.
  server.Get("/overtake/held.png", [](const httplib::Request&, httplib::Response& response) {
    mail.put("held-image", "requested");
    (void)mail.take("release-image");
    response.set_content("not a picture", "image/png");
  });
  server.Get("/overtake/next.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><p>next</p>", "text/html");
  });
  // Pages without the page API report here by query string; the "http:" prefix keeps these keys
  // apart from reports sent through the gate.
  server.Get("/report", [](const httplib::Request& request, httplib::Response& response) {
    mail.put("http:" + request.get_param_value("step"), request.get_param_value("value"));
    response.set_content("ok", "text/plain");
  });
}

// Runs this program again as a second instance, with a deep link or none; 0 = handed over.
int run_second_instance(const std::string& identifier, const std::optional<std::string>& link) {
  // /proc/self/exe names this binary whatever the working directory or argv[0] is.
  std::string self = "/proc/self/exe";
  std::vector<std::string> args{self, "--second-instance", identifier};
  if (link) args.push_back(*link);
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  // -1 when spawning or waiting fails; a child killed by a signal maps to 128 plus the signal
  // number, as a shell reports it.
  if (posix_spawn(&pid, self.c_str(), nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The next navigation overtakes a page whose load has ended in the web process
// while its "finished" still waits for the main thread, which is held meanwhile.
// WebKit's URI already names the next page when that "finished" arrives.
void overtaken_load(const App& app, const WebviewWindow& main, const std::string& base) {
  // Both pages are under /overtake/, which the page-load hook forwards under the "overtake" key.
  const std::string slow = base + "/overtake/slow.html";
  const std::string next = base + "/overtake/next.html";
  // The image request then blocks in its HTTP handler, so this load cannot end yet.
  checks.expect(main.navigate(slow).ok(), "navigate to a page with a held image");
  checks.expect(mail.take("held-image").has_value(), "the page asks for its image");
  // The job parks the main thread until the slow page's load event arrives over HTTP, then starts
  // the next navigation, so the slow page's finished signal is still queued behind this job when
  // that navigation begins.
  checks.expect(app.run_on_main_thread([main, next] {
                     mail.put("main-held", "");
                     (void)mail.take("http:slow-loaded");
                     (void)main.navigate(next);
                   }).ok(),
                "hold the main thread");
  checks.expect(mail.take("main-held").has_value(), "the main thread is held");
  // Releasing the image lets the slow page finish in the web process while the main thread is
  // still held.
  mail.put("release-image", "");

  std::vector<std::string> loads;
  // Collects load reports until the next page finishes; each "finished" must name the URL of the
  // latest "started", not the window's current URI.
  for (auto load = mail.take("overtake"); load; load = mail.take("overtake")) {
    loads.push_back(*load);
    if (*load == "finished " + next) break;
  }
  std::string started;
  std::string seen;
  for (const auto& load : loads) {
    seen += " [" + load + "]";
    // 8 and 9 are the lengths of "started " and "finished ", leaving only the URL.
    if (load.starts_with("started ")) started = load.substr(8);
    if (load.starts_with("finished ")) {
      checks.expect(load.substr(9) == started, "a finished load carries the URL of its own load", seen);
    }
  }
  checks.expect(!loads.empty() && loads.back() == "finished " + next, "the next page finishes", seen);
  // One more round trip through the page, so every load event has arrived.
  checks.expect(main.eval_script("__HARLUNE_INTERNALS__.invoke('test_report', {step: 'next-page', value: ''})").ok(),
                "sync with the next page");
  // No "overtake" message left after the round trip means the next page reported finished only
  // once.
  checks.expect(mail.take("next-page").has_value() && mail.count("overtake") == 0,
                "the next page finishes once");
}

void cancel_folder_picker(const App& app) {
  const std::string title = "Pick a test folder";
  // Opened from the driver thread; nullopt means cancelled and is shown as "(cancelled)", while a
  // failed result puts its error text.
  checks.expect(app.pick_folder("main", title, [](Result<std::optional<std::string>> folder) {
                       mail.put("picked", folder ? folder->value_or("(cancelled)") : folder.error());
                     }).ok(),
                "open the folder picker from a worker thread");
  // xdotool waits for the dialog by its title, focuses it and presses Escape; --sync makes each
  // step wait for the window.
  xdotool({"search", "--sync", "--onlyvisible", "--name", title, "windowfocus", "--sync", "key", "Escape"});
  checks.expect_eq(mail.take("picked"), "(cancelled)", "a cancelled folder picker answers nothing");
}

// The page's dialog commands, answered through real dialogs and real keys.
void page_dialogs(const WebviewWindow& main) {
  const auto report_as = [](const std::string& step) {
    return ".then((v) => __HARLUNE_INTERNALS__.invoke('test_report', {step: '" + step +
           "', value: JSON.stringify(v)}))";
  };
  // The folder sits under HOME with a space in its name; if it already exists mkdir fails and that
  // is ignored.
  const std::string folder = std::string(std::getenv("HOME")) + "/picked folder";
  mkdir(folder.c_str(), 0700);
  // json_string quotes the path for the script and also forms the expected answer, so both sides
  // are encoded the same way.
  checks.expect(main.eval_script("__HARLUNE__.dialog.open({directory: true, title: 'Page picker', defaultPath: " +
                                 json_string(folder) + "})" + report_as("page-picker"))
                    .ok(),
                "a page opens the folder picker");
  // Alt+S is the "Select" button: it takes the folder the picker shows.
  xdotool({"search", "--sync", "--onlyvisible", "--name", "Page picker", "windowfocus", "--sync", "key", "alt+s"});
  checks.expect_eq(mail.take("page-picker"), json_string(folder), "the picker answers the chosen folder");

  checks.expect(main.eval_script("__HARLUNE__.dialog.message('All done', {title: 'Page message'})" +
                                 report_as("page-message"))
                    .ok(),
                "a page shows a message");
  xdotool({"search", "--sync", "--onlyvisible", "--name", "Page message", "windowfocus", "--sync", "key", "Return"});
  // The message dialog answers the label of the button that closed it.
  checks.expect_eq(mail.take("page-message"), R"("Ok")", "the message answers once closed");

  checks.expect(main.eval_script("__HARLUNE__.window.getCurrentWindow().startDragging()" + report_as("drag")).ok(),
                "a page starts dragging its window");
  checks.expect_eq(mail.take("drag"), "null", "start_dragging answers");
}

// Runs on a detached thread started from setup and drives the whole scenario in order, each take()
// waiting for the step before; it ends by requesting exit with 0 only when no check failed.
void drive(App app, std::string identifier) {
  auto boot = mail.take("boot");
  // "handler_in_page_world" being undefined shows the native handler is not visible to page
  // scripts; ["init"] shows the init script ran once before the page script read it.
  checks.expect_eq(boot,
                   R"({"init":["init"],"page_api":"function","handler_in_page_world":"undefined","window_label":"main",)"
                   R"("inner_size":"1180x760"})",
                   "the page sees the page API, its init script and the inner size, never the native handler");
  // The page sent z before a, and the command sees them in that order.
  checks.expect_eq(mail.take("echo-args"), R"({"z":1,"a":2})", "arguments reach the command in the page's key order");
  checks.expect_eq(mail.take("echo"), R"({"zeta":1,"alpha":{"y":2,"x":[1,"two"]},"mid":null})",
                   "a reply reaches the page with its key order");
  checks.expect_eq(mail.take("async"), R"({"b":"blocking","a":"pool"})", "a reply from a task after blocking work");
  checks.expect_eq(mail.take("unknown"), "rejected Command no_such_command not found", "an unknown command");
  checks.expect_eq(mail.take("forbidden"), "rejected Command test_forbidden not allowed by the access rule",
                   "a command the rule refuses");
  // "9.8.7" is the version set in the package settings of run_first_instance.
  checks.expect_eq(mail.take("version"), R"(resolved "9.8.7")", "the app's version");
  checks.expect_eq(mail.take("open-allowed"), "resolved null", "the opener opens an allowed URL");
  checks.expect_eq(mail.take("open-refused"), "rejected Not allowed to open url file:///etc/passwd",
                   "the opener refuses a URL outside its scope");
  {
    // opened is filled by the opener plugin on another thread, so it is read under the same lock.
    std::lock_guard lock(access_mutex);
    checks.expect(opened == std::vector<std::string>{"https://example.org/a"}, "only the allowed URL was opened");
  }
  checks.expect_eq(mail.take("unsupported"), "rejected Command plugin:menu|new is not supported on this platform",
                   "a platform command we do not offer");
  checks.expect_eq(mail.take("bad-args"), "rejected invalid args `flag` for command `test_needs_flag`: expected a boolean",
                   "an argument of the wrong type");

  // Kept so this listener can be removed later; stays 0 if listen fails.
  EventId process_listener = 0;
  if (auto id = app.listen("test-event", [](const Event& event) { mail.put("process-event", event.payload_json); })) {
    process_listener = *id;
  }
  (void)app.listen("page-said", [](const Event& event) { mail.put("page-said", event.payload_json); });
  checks.expect(mail.take("listening").has_value(), "the page listens");
  // In-process listeners would hear it inside the emit, before any page does.
  checks.expect(app.get_webview_window("main")
                    ->eval_script("__HARLUNE__.event.listen('page-said', (e) => __HARLUNE_INTERNALS__.invoke("
                                  "'test_report', {step: 'page-heard', value: JSON.stringify(e.payload)}))"
                                  ".then(() => __HARLUNE__.event.emit('page-said', {k: 1, j: [true]}))"
                                  ".then(() => __HARLUNE__.event.emitTo('main', 'page-said', {to: 'main'}))")
                    .ok(),
                "the page emits");
  // A set, so the two page-heard reports are matched without assuming which arrives first.
  std::set<std::optional<std::string>> heard{mail.take("page-heard"), mail.take("page-heard")};
  checks.expect(heard == std::set<std::optional<std::string>>{R"({"k":1,"j":[true]})", R"({"to":"main"})"},
                "what a page emits, to all or to one webview, reaches page listeners");
  // Both page emits have been heard by then, so a process listener would already have put its
  // message.
  checks.expect(mail.count("page-said") == 0, "no in-process listener hears what a page emits");
  checks.expect(app.emit("test-event", R"({"q":1,"p":"x"})").ok(), "emit from a worker thread");
  checks.expect_eq(mail.take("event"), R"(test-event {"q":1,"p":"x"})", "the event reaches the page listener");
  checks.expect_eq(mail.take("process-event"), R"({"q":1,"p":"x"})", "the event reaches the in-process listener");
  checks.expect_eq(mail.take("once"), R"({"q":1,"p":"x"})", "a one-shot page listener hears the first event");
  // After this the in-process listener must hear nothing, while the page listener still does.
  app.unlisten(process_listener);
  checks.expect(app.emit("test-event", R"({"q":2})").ok(), "emit again");
  checks.expect_eq(mail.take("event"), R"(test-event {"q":2})", "the page listener hears the second event");
  // One more round trip through the page, so anything the event set off has arrived.
  checks.expect(app.get_webview_window("main")
                    ->eval_script("__HARLUNE_INTERNALS__.invoke('test_report', {step: 'synced', value: ''})")
                    .ok(),
                "sync with the page");
  // After the round trip any message the second emit set off has arrived, so zero counts mean the
  // one-shot and the removed listener stayed silent.
  checks.expect(mail.take("synced").has_value() && mail.count("once") == 0 && mail.count("process-event") == 0,
                "neither the one-shot nor the removed listener hears it");
  // Event names and payloads are checked before anything is sent, and the emit returns the error.
  checks.expect(!app.emit("bad name!", "1").ok(), "an invalid event name is refused");
  checks.expect(!app.emit("test-event", "{not json").ok(), "a payload that is not JSON is refused");

  checks.expect_has(mail.take("load"), "started harlune-app://localhost/index.html", "page-load hook: started");
  checks.expect_eq(mail.take("load"), "finished harlune-app://localhost/index.html", "page-load hook: finished");
  std::optional<std::string> title;
  // The title from the markup comes first; earlier titles are dropped until the one the script
  // set, or until take() returns none.
  do title = mail.take("title");  // "start" from the markup comes first
  while (title && *title != "Boot title");
  checks.expect_eq(title, "Boot title", "the document-title handler sees the title the page sets");

  auto main = app.get_webview_window("main");
  checks.expect(main.has_value() && !app.get_webview_window("nope"), "windows by label");
  // Without the main window the rest cannot run, so the app is asked to exit with failure.
  if (!main) return app.request_exit(1);
  checks.expect(!main->native_window().ok(), "the native window is refused off the main thread");

  // The promise is shared so the job still owns it if it runs after this wait has timed out.
  auto ran_on_main = std::make_shared<std::promise<bool>>();
  auto on_main = ran_on_main->get_future();
  checks.expect(app.run_on_main_thread([app, ran_on_main] { ran_on_main->set_value(app.on_main_thread()); }).ok() &&
                    on_main.wait_for(kPatience) == std::future_status::ready && on_main.get(),
                "a job handed to the main thread runs there");

  checks.expect(main->eval_script("__HARLUNE_INTERNALS__.invoke('test_report', {step: 'eval', value: String(6 * 7)})").ok(),
                "eval_script from a worker thread");
  checks.expect_eq(mail.take("eval"), "42", "the evaluated script ran in the page");

  // A malformed URL is refused with an error the caller gets back, not left for the page to
  // report.
  auto bad = main->navigate("not a url");
  checks.expect(!bad.ok() && bad.error().find("invalid URL") != std::string::npos,
                "a navigation from a worker returns its error");
  const std::string base = "http://127.0.0.1:" + std::to_string(http_port);
  checks.expect(main->navigate(base + "/top.html").ok(), "navigate from a worker thread");
  checks.expect_eq(mail.take("remote"), base + "/top.html", "an admitted remote page invokes");
  checks.expect_eq(mail.take("remote-origin"), "remote " + base + "/top.html",
                   "the gate sees the remote page's own URL");
  // The parent access and the parent dispatch both throwing shows the frame is cut off from the
  // top page, and the frame never saw the page API or the native handler.
  checks.expect_eq(mail.take("http:frame"),
                   R"({"internals":"undefined","handler":"undefined","parent_api":"blocked","parent_dispatch":"blocked"})",
                   "a foreign iframe sees no page API and no handler, and cannot reach the top page");

  checks.expect(main->navigate("http://localhost:" + std::to_string(http_port) + "/refused.html").ok(),
                "navigate to a page the rule refuses");
  checks.expect_eq(mail.take("http:refused"), "Command test_report not allowed by the access rule",
                   "a refused top page gets the refusal, not silence");

  overtaken_load(app, *main, base);

  checks.expect(main->navigate(app_url("second.html")).ok(), "navigate back to our own scheme");
  checks.expect_eq(mail.take("second"), "harlune-app://localhost/second.html", "a second page of our scheme invokes");
  {
    std::lock_guard lock(access_mutex);
    bool frame_reached_gate = false;
    for (const auto& call : access_calls) {
      if (call.origin.url.find("/frame.html") != std::string::npos) frame_reached_gate = true;
    }
    checks.expect(!frame_reached_gate && mail.count("frame-invoke") == 0, "nothing from the iframe reached the gate");
  }

  // A link given on the command line waited for this first subscriber.
  auto links = app.listen(std::string(deep_link_event), [](const Event& event) { mail.put("links", event.payload_json); });
  checks.expect(links.ok(), "subscribe to deep links");
  checks.expect_eq(mail.take("links"), R"(["harlune-test://cold/start?x=1"])", "a cold-start deep link is delivered once");
  // Hand-over to the first instance needs the session bus, so without its address these steps are
  // skipped and the skip is printed.
  if (std::getenv("DBUS_SESSION_BUS_ADDRESS") != nullptr) {
    checks.expect(run_second_instance(identifier, "harlune-test://warm/link") == 0, "a second instance hands over");
    checks.expect_eq(mail.take("links"), R"(["harlune-test://warm/link"])", "its deep link reaches the first");
    // A second instance without a link must hand over too, yet add no deep link, which the next
    // check confirms.
    checks.expect(run_second_instance(identifier, std::nullopt) == 0, "a second instance without a link hands over");
  } else {
    std::fprintf(stderr, "skip - no session bus, no second-instance hand-over\n");
  }
  checks.expect(mail.count("links") == 0, "no deep link arrived twice");
  checks.expect(main->eval_script("__HARLUNE__.deepLink.getCurrent().then((v) => __HARLUNE_INTERNALS__.invoke("
                                  "'test_report', {step: 'current-links', value: JSON.stringify(v)}))")
                    .ok(),
                "ask for the current deep links");
  // Only the scheme is checked, since the latest links depend on whether the hand-over steps ran.
  checks.expect_has(mail.take("current-links"), "harlune-test://", "the page reads the latest deep links");

  cancel_folder_picker(app);
  page_dialogs(*main);

  // The run callback cancels exit requests without a code, so the app must keep running after this
  // signal.
  kill(getpid(), SIGTERM);
  checks.expect_eq(mail.take("run-event"), "exit requested, no code", "SIGTERM requests exit");
  checks.expect(main->eval_script("__HARLUNE_INTERNALS__.invoke('test_report', {step: 'alive', value: 'yes'})").ok(),
                "eval after the cancelled exit");
  checks.expect_eq(mail.take("alive"), "yes", "the app runs on after a cancelled exit request");
  // Closing the last window raises an exit request without a code too, which the run callback
  // cancels as well, so the window stays.
  checks.expect(main->close().ok(), "close window main");
  checks.expect_eq(mail.take("run-event"), "exit requested, no code", "closing the last window requests exit");
  checks.expect(app.get_webview_window("main").has_value(), "a cancelled close keeps the window");

  // Unlike the requests above, this one carries a code, so the run callback lets the app end with
  // it.
  app.request_exit(checks.failures() == 0 ? 0 : 1);
}

int run_first_instance(const std::string& self) {
  // The pid in the identifier keeps this run's single-instance name apart from any other run of
  // the test.
  const std::string identifier = "org.harlune.PlatformTest.p" + std::to_string(getpid());

  httplib::Server server;
  serve_pages(server);
  // A port of 0 means the loopback server could not be started.
  http_port = serve_on_loopback(server);
  if (http_port == 0) return 1;
  end_the_run_if_it_hangs();

  AppSettings settings;
  settings.package = {"platform-test", "9.8.7", identifier};
  settings.asset_lookup = lookup_asset;
  settings.access_check = admit;
  // Only http and https URLs may be opened, so the page's file URL is refused before the plugin is
  // asked.
  settings.opener_url_allowed = [](std::string_view url) {
    return url.starts_with("https://") || url.starts_with("http://");
  };
  settings.deep_link_schemes = {"harlune-test"};
  // The link on this command line is held until the first deep-link subscriber appears in drive().
  settings.command_line = std::vector<std::string>{self, "harlune-test://cold/start?x=1"};

  auto built = AppBuilder()
                   .plugin(opener_plugin([](const std::string& target) -> Result<void> {
                     std::lock_guard lock(access_mutex);
                     opened.push_back(target);
                     return {};
                   }))
                   .plugin(dialog_plugin())
                   .plugin(deep_link_plugin())
                   .on_page_load([](WebviewWindow& window, const PageLoadEvent& event) {
                     // Only the main window's loads matter; index.html loads and /overtake/ loads
                     // go to separate keys.
                     if (window.label() != "main") return;
                     const std::string load = (event.phase == LoadPhase::Started ? "started " : "finished ") + event.url;
                     if (event.url.find("index.html") != std::string::npos) mail.put("load", load);
                     if (event.url.find("/overtake/") != std::string::npos) mail.put("overtake", load);
                   })
                   .setup([identifier](App& app) -> Result<void> {
                     // manage keeps the first value of a type and refuses a second; a type never
                     // managed has no state.
                     checks.expect(app.manage(std::make_shared<int>(7)) && !app.manage(std::make_shared<int>(8)) &&
                                       *app.state<int>() == 7 && !app.state<double>(),
                                   "managed state by type, first value kept");
                     auto window = app.window_builder("main", WebviewUrl::app("index.html"))
                                       .title("")
                                       .inner_size(1180, 760)
                                       .min_inner_size(860, 560)
                                       .center()
                                       .title_bar_style(TitleBarStyle::Overlay)
                                       .initialization_script("window.__initOrder = (window.__initOrder || []).concat('init');")
                                       .on_document_title_changed([](WebviewWindow&, const std::string& title) {
                                         if (!title.empty()) mail.put("title", title);
                                       })
                                       .build();
                     if (!window) return std::move(window).take_error();
                     // The label "main" is now taken, so a second build with it must fail.
                     checks.expect(!app.window_builder("main", WebviewUrl::app("index.html")).build().ok(),
                                   "a second window with a taken label is refused");
                     // Run on its own thread because drive() waits on mail while setup must return
                     // for the main loop to start.
                     std::thread(drive, app, identifier).detach();
                     return {};
                   })
                   .invoke_handler(dispatch)
                   .build(std::move(settings));
  if (!built) {
    std::fprintf(stderr, "FAIL - build: %s\n", built.error().c_str());
    return 1;
  }
  built->run([](App&, RunEvent& event) {
    // Exit requests without a code are cancelled and reported, so only request_exit with a code
    // lets the app end; the final Exit event prints the summary.
    if (event.kind() == RunEventKind::ExitRequested && !event.exit_code()) {
      event.prevent_exit();
      mail.put("run-event", "exit requested, no code");
    } else if (event.kind() == RunEventKind::Exit) {
      std::fprintf(stderr, "%d failed check(s); exit code %d\n", checks.failures(), event.exit_code().value_or(-1));
    }
  });
}

// Built with the same identifier and deep-link scheme as the first instance; a failing setup marks
// the case where this process became the first instance instead of handing over.
int run_second(std::vector<std::string> command_line, const std::string& identifier) {
  AppSettings settings;
  settings.package = {"platform-test", "9.8.7", identifier};
  settings.deep_link_schemes = {"harlune-test"};
  settings.command_line = std::move(command_line);
  auto built = AppBuilder()
                   .plugin(deep_link_plugin())
                   .setup([](App&) -> Result<void> { return fail("the second instance became the first one"); })
                   .build(std::move(settings));
  if (!built) return 1;
  built->run(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  // "--second-instance identifier [link]" selects the second-instance path, with argv[3] as the
  // optional link; anything else runs the first instance with argv[0] as its own path.
  if (argc >= 3 && std::string(argv[1]) == "--second-instance") {
    std::vector<std::string> command_line{argv[0]};
    if (argc == 4) command_line.emplace_back(argv[3]);
    return run_second(std::move(command_line), argv[2]);
  }
  return run_first_instance(argv[0]);
}
