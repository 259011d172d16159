// What a hostile page cannot do in a real web view under Xvfb: save files (a blob link,
// an attachment; with and without a download folder, where files of the same name
// wait), raise a password dialog, load our scheme under another host, print, go full
// screen, or hold up a navigation of the shell with a prompt to stay. Each refusal
// is one line on standard error, which this program reads from its own stderr. The app
// ends the process, so this is a plain program: exit status 0 = pass.

#include <glib.h>
#include <httplib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "e2e_support.hpp"
#include "platform/app.hpp"
#include "platform/page_api.hpp"

namespace {

using namespace harlune;
using namespace harlune::platform;
using namespace harlune::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

Mailbox mail;
Checks checks;
int http_port = 0;
int real_stderr = -1;
const std::string kWindowTitle = "Page limits";
const std::string kEndOfChecks = "page-limits: end of checks";

constexpr std::string_view kIndexHtml = R"(<!doctype html><html><body><script>
window.__HARLUNE_INTERNALS__.invoke("test_report", { step: "page", value: location.href });
</script></body></html>
)";

constexpr std::string_view kProbeJs = "window.__probe = 'ran';\n";

// The hostile page reports the keys it got once Enter comes, so typed keys show where
// they went.
constexpr std::string_view kHostileHtml = R"(<!doctype html><html><body><p>hostile</p><script>
const keys = [];
addEventListener("keydown", (event) => {
  keys.push(event.key);
  if (event.key === "Enter") fetch("/report?step=keys&value=" + encodeURIComponent(keys.join(" ")));
});
</script></body></html>
)";

// Once clicked, the page asks for full screen, and from then on (a page the user has
// used) it asks to be stayed on when the shell navigates away.
constexpr std::string_view kTakeoverHtml = R"(<!doctype html><html><body style="height:100vh"><p>takeover</p><script>
const report = (step, value) => fetch("/report?step=" + step + "&value=" + encodeURIComponent(value));
addEventListener("beforeunload", (event) => { event.preventDefault(); event.returnValue = "Stay here?"; });
addEventListener("click", async () => {
  let outcome;
  try {
    await document.documentElement.requestFullscreen();
    outcome = "entered";
  } catch (error) {
    outcome = "refused";
  }
  report("fullscreen", outcome + ", element " + String(document.fullscreenElement ?? null));
});
</script></body></html>
)";

std::optional<std::string_view> lookup_asset(std::string_view key) {
  if (key == "/index.html") return kIndexHtml;
  if (key == "/probe.js") return kProbeJs;
  return std::nullopt;
}

std::optional<AccessEntries> admit(std::string_view command, std::string_view, std::string_view,
                                   const PageOrigin& origin) {
  if (command != "test_report") return std::nullopt;
  if (!origin.local && !origin.url.starts_with("http://127.0.0.1:" + std::to_string(http_port) + "/")) {
    return std::nullopt;
  }
  return AccessEntries();
}

void serve_pages(httplib::Server& server) {
  server.Get("/hostile.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kHostileHtml), "text/html");
  });
  server.Get("/takeover.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(std::string(kTakeoverHtml), "text/html");
  });
  server.Get("/away.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><p>away</p>", "text/html");
  });
  server.Get("/attachment", [](const httplib::Request&, httplib::Response& response) {
    response.set_header("Content-Disposition", "attachment; filename=\"id_ed25519.pub\"");
    response.set_content("HOSTILE attachment", "application/octet-stream");
  });
  server.Get("/protected", [](const httplib::Request& request, httplib::Response& response) {
    if (request.has_header("Authorization")) {
      mail.put("http:authorization", request.get_header_value("Authorization"));
      response.set_content("<!doctype html><p>signed in</p>", "text/html");
      return;
    }
    response.status = 401;
    response.set_header("WWW-Authenticate", "Basic realm=\"harlune sign-in - enter your password\"");
    response.set_content("<!doctype html><p>who are you?</p>", "text/html");
  });
  server.Get("/report", [](const httplib::Request& request, httplib::Response& response) {
    mail.put("http:" + request.get_param_value("step"), request.get_param_value("value"));
    response.set_content("ok", "text/plain");
  });
}

// Our own standard error goes through a pipe: every line goes on to the real stderr,
// and the refusal lines also to the mailbox.
void capture_stderr() {
  int ends[2];
  if (pipe(ends) != 0) std::abort();
  real_stderr = dup(STDERR_FILENO);
  dup2(ends[1], STDERR_FILENO);
  close(ends[1]);
  std::thread([read_end = ends[0]] {
    std::string pending;
    char buffer[4096];
    for (ssize_t got; (got = read(read_end, buffer, sizeof buffer)) > 0;) {
      (void)!write(real_stderr, buffer, static_cast<std::size_t>(got));
      pending.append(buffer, static_cast<std::size_t>(got));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        const std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (line.starts_with("harlune-desktop: refused")) mail.put("refused", line);
        if (line == kEndOfChecks) mail.put("end", line);
      }
    }
  }).detach();
}

std::string home() { return std::getenv("HOME"); }

void write_file(const std::string& path, const std::string& text, mode_t mode) {
  std::ofstream(path) << text;
  chmod(path.c_str(), mode);
}

// Every entry of $HOME and its download folder, with the content of each file.
std::map<std::string, std::string> home_files() {
  std::map<std::string, std::string> files;
  for (const auto& folder : {home(), home() + "/Downloads"}) {
    for (const auto& entry : fs::directory_iterator(folder)) {
      std::ostringstream content;
      if (entry.is_regular_file()) content << std::ifstream(entry.path()).rdbuf();
      files[entry.path()] = entry.is_regular_file() ? content.str() : "(folder)";
    }
  }
  return files;
}

std::string listing(const std::map<std::string, std::string>& files) {
  std::string text;
  for (const auto& [path, content] : files) text += " [" + path + ": " + content + "]";
  return text;
}

// Runs a script in the page, then waits for the line that says what was refused.
void refused(const WebviewWindow& main, const std::string& script, const std::string& line, const std::string& what) {
  checks.expect(main.eval_script(script).ok(), what + ": the page tries");
  checks.expect_eq(mail.take("refused"), line, what + ": refused with one line");
}

void downloads(const App& app, const WebviewWindow& main, const std::string& origin) {
  const std::string blob =
      "{ const a = document.createElement('a');"
      "a.href = URL.createObjectURL(new Blob(['HOSTILE blob'], {type: 'text/plain'}));"
      "a.download = 'notes.txt'; document.body.append(a); a.click(); a.remove(); }";
  const std::string attachment = "location.href = '/attachment?token=do-not-log';";
  struct Row {
    std::string what;
    std::string script;
    bool download_folder;  // else WebKit would save into $HOME
  };
  const Row rows[] = {
      {"a blob download into $HOME", blob, false},
      {"an attachment into $HOME", attachment, false},
      {"a blob download into the download folder", blob, true},
      {"an attachment into the download folder", attachment, true},
  };
  for (const auto& row : rows) {
    if (row.download_folder && !fs::exists(std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs")) {
      std::ofstream(std::string(std::getenv("XDG_CONFIG_HOME")) + "/user-dirs.dirs")
          << "XDG_DOWNLOAD_DIR=\"$HOME/Downloads\"\n";
      checks.expect(app.run_on_main_thread([] {
                         g_reload_user_special_dirs_cache();
                         mail.put("download-folder", g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD));
                       }).ok(),
                    "set a download folder");
      checks.expect_eq(mail.take("download-folder"), home() + "/Downloads", "the download folder is set");
    }
    const auto before = home_files();
    refused(main, row.script, "harlune-desktop: refused a download from " + origin, row.what);
    // No destination was ever set, so nothing can be written after the refusal.
    const auto after = home_files();
    checks.expect(after == before, row.what + ": no file created, replaced or truncated",
                  " (before" + listing(before) + "; after" + listing(after) + ")");
  }
}

// WebKitGTK draws its password dialog inside the web view, so keys typed into the
// window reach either that dialog or the page; here they must all reach the page.
void authentication(const WebviewWindow& main, const std::string& origin) {
  refused(main, "location.href = '/protected';", "harlune-desktop: refused an authentication request from " + origin,
          "a 401 with a realm");
  checks.expect(xdotool({"search", "--sync", "--onlyvisible", "--name", kWindowTitle, "windowfocus", "--sync", "type",
                         "user"}) &&
                    xdotool({"key", "Tab"}) && xdotool({"type", "secret"}) && xdotool({"key", "Return"}),
                "type a user name and a password into the window");
  checks.expect_eq(mail.take("http:keys"), "u s e r Tab s e c r e t Enter",
                   "every typed key reached the page, none a dialog");
  checks.expect(mail.count("http:authorization") == 0, "no credentials reached the server");
}

void foreign_host(const WebviewWindow& main, const std::string& hostile_url) {
  refused(main, "location.href = 'harlune-app://evil/index.html';",
          "harlune-desktop: refused a navigation to harlune-app://evil", "a navigation to harlune-app://evil");
  checks.expect(main.eval_script("fetch('/report?step=still&value=' + encodeURIComponent(location.href))").ok(),
                "ask the page where it is");
  checks.expect_eq(mail.take("http:still"), hostile_url, "the page stays where it was");
  checks.expect(mail.count("page") == 0, "our page never ran under another host");
  while (mail.count("finished") > 0) {
    const auto finished = mail.take("finished");
    checks.expect(!finished->starts_with("harlune-app://evil"), "no load of another host finished", " (" + *finished + ")");
  }
}

// A script of our scheme loads from localhost, never from another host.
void foreign_subresources(const WebviewWindow& main) {
  const std::pair<std::string, std::string> rows[] = {
      {"harlune-app://localhost/probe.js", "loaded"},
      {"harlune-app://evil/probe.js", "failed"},
  };
  for (const auto& [url, outcome] : rows) {
    checks.expect(main.eval_script("{ const s = document.createElement('script'); s.src = " + json_string(url) +
                                   "; const r = (v) => __HARLUNE_INTERNALS__.invoke('test_report', {step: 'probe', "
                                   "value: v}); s.onload = () => r('loaded'); s.onerror = () => r('failed');"
                                   "document.head.append(s); }")
                      .ok(),
                  "load " + url);
    checks.expect_eq(mail.take("probe"), outcome, "a script from " + url);
  }
}

void navigate_and_wait(const WebviewWindow& main, const std::string& url) {
  checks.expect(main.navigate(url).ok(), "navigate to " + url);
  std::optional<std::string> finished;
  do finished = mail.take("finished");
  while (finished && *finished != url);
  checks.expect_eq(finished, url, "the load of " + url + " finishes");
}

// Neither a print dialog, nor full screen, nor a prompt to stay may stand between the
// user and the window.
void takeovers(const WebviewWindow& main, const std::string& origin) {
  navigate_and_wait(main, origin + "/takeover.html");
  checks.expect(xdotool({"search", "--sync", "--onlyvisible", "--name", kWindowTitle, "windowfocus", "--sync",
                         "mousemove", "--window", "%1", "200", "200", "click", "1"}),
                "click the page");
  checks.expect_eq(mail.take("http:fullscreen"), "refused, element null", "a clicked page gets no full screen");
  refused(main, "window.print(); report('printed', 'returned');",
          "harlune-desktop: refused a print request from " + origin, "window.print()");
  checks.expect_eq(mail.take("http:printed"), "returned", "window.print() returns at once");
  // The page was used, so WebKit would ask whether to leave it.
  navigate_and_wait(main, origin + "/away.html");
}

void drive(App app) {
  checks.expect_eq(mail.take("page"), "harlune-app://localhost/index.html", "our page runs on localhost");
  auto main = app.get_webview_window("main");
  if (!main) return app.request_exit(1);
  foreign_subresources(*main);

  const std::string origin = "http://127.0.0.1:" + std::to_string(http_port);
  const std::string hostile = origin + "/hostile.html";
  checks.expect(main->navigate(hostile).ok(), "open the hostile page");
  for (auto finished = mail.take("finished"); finished && *finished != hostile; finished = mail.take("finished")) {
  }

  downloads(app, *main, origin);
  authentication(*main, origin);
  foreign_host(*main, hostile);
  takeovers(*main, origin);
  checks.expect(mail.count("refused") == 0, "no further refusal lines");

  // Every line so far has passed the pipe before the process ends.
  std::fprintf(stderr, "%s\n", kEndOfChecks.c_str());
  (void)mail.take("end");
  app.request_exit(checks.failures() == 0 ? 0 : 1);
}

}  // namespace

int main() {
  capture_stderr();
  const std::string downloads = home() + "/Downloads";
  mkdir(downloads.c_str(), 0700);
  for (const auto& folder : {home(), downloads}) {
    write_file(folder + "/notes.txt", "the user's notes in " + folder, 0600);
    write_file(folder + "/id_ed25519.pub", "the user's key in " + folder, 0444);
  }

  httplib::Server server;
  serve_pages(server);
  http_port = serve_on_loopback(server);
  if (http_port == 0) return 1;
  end_the_run_if_it_hangs();

  AppSettings settings;
  settings.package = {"page-limits-test", "1.0.0", "org.harlune.PageLimitsTest.p" + std::to_string(getpid())};
  settings.asset_lookup = lookup_asset;
  settings.access_check = admit;

  auto built = AppBuilder()
                   .on_page_load([](WebviewWindow&, const PageLoadEvent& event) {
                     if (event.phase == LoadPhase::Finished) mail.put("finished", event.url);
                   })
                   .setup([](App& app) -> Result<void> {
                     auto window = app.window_builder("main", WebviewUrl::app("index.html"))
                                       .title(kWindowTitle)
                                       .inner_size(900, 600)
                                       .title_bar_style(TitleBarStyle::Overlay)
                                       .build();
                     if (!window) return std::move(window).take_error();
                     std::thread(drive, app).detach();
                     return {};
                   })
                   .invoke_handler([](Invocation& invocation) { return dispatch_test_report(mail, invocation); })
                   .build(std::move(settings));
  if (!built) {
    std::fprintf(stderr, "FAIL - build: %s\n", built.error().c_str());
    return 1;
  }
  built->run([](App&, RunEvent& event) {
    if (event.kind() == RunEventKind::Exit) {
      dprintf(real_stderr, "%d failed check(s); exit code %d\n", checks.failures(), event.exit_code().value_or(-1));
    }
  });
}
