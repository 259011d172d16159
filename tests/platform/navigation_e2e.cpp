// Where a page can take its window, and what happens when its web process keeps dying,
// in a real web view under Xvfb. The "gateway" is a server on 127.0.0.1, the foreign
// site one on 127.0.0.2. A page's top-level navigations off the gateway (a link clicked
// with the mouse, `location`, a form, a redirect, a site that never answers) reach the
// opener and the window keeps its page; so do a phone link and a redirect to a mail
// link, while a redirect to a sign-in link of a scheme the view does not show, and a
// navigation to an admitted address where nobody answers, only leave the page as it
// was. Frames of the foreign site load, and the application's own navigations and
// reloads go anywhere; one that fails gives the page up. The web process is killed
// (SIGKILL to every WebKitWebProcess child) after its page loaded and while it loads:
// three crashes within a minute reload the page, the fourth gives it up.
// The app ends the process, so this is a plain program: exit status 0 = pass.

#include <httplib.h>
#include <unistd.h>

#include <cstdio>
#include <sys/socket.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <string>
#include <thread>

#include "e2e_support.hpp"
#include "web_processes.hpp"
#include "platform/app.hpp"

namespace {

using namespace harlune;
using namespace harlune::platform;
using namespace harlune::testing;
using namespace std::chrono_literals;

Mailbox mail;
Checks checks;
int gateway_port = 0;
int foreign_port = 0;
std::string gone_gateway;  // admitted like the gateway, and nobody answers there
int real_stderr = -1;      // while standard error goes through the mailbox
const std::string kWindowTitle = "Navigation";

std::string gateway(const std::string& path) { return "http://127.0.0.1:" + std::to_string(gateway_port) + path; }
std::string foreign(const std::string& path) { return "http://127.0.0.2:" + std::to_string(foreign_port) + path; }

// The whole window is the link, so a click anywhere follows it.
std::string page_html() {
  return R"(<!doctype html><html><body style="margin:0">
<a id="link" href=")" +
         foreign("/site.html?from=click") +
         R"(" style="position:fixed;inset:0;display:block">foreign link</a>
<form id="form" action=")" +
         foreign("/site.html") + R"(" method="get"><input type="hidden" name="from" value="form"></form>
<script>window.__HARLUNE_INTERNALS__.invoke("test_report", { step: "page", value: location.href });</script>
</body></html>
)";
}

// Slow enough that its web process is there to be killed before the page finishes.
constexpr std::string_view kSlowHtml = "<!doctype html><p>slow</p>";

std::string frame_html() {
  return R"(<!doctype html><p>frame</p><script>
fetch(")" + gateway("/report?step=frame&value=") +
         R"(" + encodeURIComponent(location.href), { mode: "no-cors" });
</script>)";
}

void serve(httplib::Server& gateway_server, httplib::Server& foreign_server) {
  gateway_server.Get("/page.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(page_html(), "text/html");
  });
  gateway_server.Get("/slow.html", [](const httplib::Request&, httplib::Response& response) {
    mail.put("slow-requested", "");
    std::this_thread::sleep_for(3s);
    response.set_content(std::string(kSlowHtml), "text/html");
  });
  gateway_server.Get("/away", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(foreign("/site.html?from=redirect"));
  });
  gateway_server.Get("/to-mail", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("mailto:help@example.com");
  });
  gateway_server.Get("/to-sign-in", [](const httplib::Request&, httplib::Response& response) {
    response.set_redirect("harlune://auth/callback?code=platform-secret");
  });
  gateway_server.Get("/report", [](const httplib::Request& request, httplib::Response& response) {
    mail.put("http:" + request.get_param_value("step"), request.get_param_value("value"));
    response.set_content("ok", "text/plain");
  });
  foreign_server.Get("/site.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content("<!doctype html><p>another site</p>", "text/html");
  });
  foreign_server.Get("/frame.html", [](const httplib::Request&, httplib::Response& response) {
    response.set_content(frame_html(), "text/html");
  });
}

std::optional<AccessEntries> admit(std::string_view command, std::string_view, std::string_view,
                                   const PageOrigin& origin) {
  if (command != "test_report" || !origin.url.starts_with(gateway("/"))) return std::nullopt;
  return AccessEntries();
}

// Waits for a finished load of `url`, passing over those of pages before it.
bool finished(const std::string& url) {
  for (auto seen = mail.take("finished"); seen; seen = mail.take("finished")) {
    if (*seen == url) return true;
  }
  return false;
}

// Standard error through a pipe: each line goes on to the real one, and to the mailbox.
// Read without stdio: a FILE held in a blocked read would hold the exit's fflush.
void mail_stderr_lines() {
  int ends[2];
  real_stderr = ::dup(STDERR_FILENO);
  if (real_stderr < 0 || ::pipe(ends) != 0 || ::dup2(ends[1], STDERR_FILENO) < 0) return;
  ::close(ends[1]);
  std::thread([read_end = ends[0], real = real_stderr] {
    std::string pending;
    char buffer[4096];
    for (ssize_t length; (length = ::read(read_end, buffer, sizeof buffer)) > 0;) {
      (void)!::write(real, buffer, static_cast<std::size_t>(length));
      pending.append(buffer, static_cast<std::size_t>(length));
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        mail.put("stderr", pending.substr(0, end));
        pending.erase(0, end + 1);
      }
    }
  }).detach();
}

// Waits for a line on standard error that starts with `prefix`, passing over others.
bool said(const std::string& prefix) {
  for (auto line = mail.take("stderr"); line; line = mail.take("stderr")) {
    if (line->starts_with(prefix)) return true;
  }
  return false;
}

// The page is still there, unreloaded by what the step did.
void stays(const WebviewWindow& main, const std::string& what) {
  // WebKit names a redirect's target until the load it ignored has ended.
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  std::optional<std::string> url;
  do {
    const auto current = main.url();
    url = current ? std::optional<std::string>(*current) : std::nullopt;
  } while (url != gateway("/page.html") && std::chrono::steady_clock::now() < deadline &&
           (std::this_thread::sleep_for(20ms), true));
  checks.expect_eq(url, gateway("/page.html"), what + ": the window keeps its address");
  checks.expect(main.eval_script("window.__HARLUNE_INTERNALS__.invoke('test_report', {step: 'alive', value: "
                                 "String(window.__mark)})")
                    .ok(),
                what + ": ask the page");
  checks.expect_eq(mail.take("alive"), "kept", what + ": the page is the same document");
}

// An address on `host` where nobody listens: a port that was free a moment ago.
std::string silent_address(const char* host) {
  const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  inet_pton(AF_INET, host, &address.sin_addr);
  socklen_t length = sizeof(address);
  const bool bound = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                     ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0;
  ::close(probe);
  return bound ? "http://" + std::string(host) + ":" + std::to_string(ntohs(address.sin_port)) + "/gone" : "";
}

void page_navigations(const WebviewWindow& main) {
  const std::string silent_site = silent_address("127.0.0.2");
  struct Row {
    std::string what;
    std::string script;  // empty: a real click in the window
    std::string opened;     // empty: nothing, and the window writes
    std::string said = "";  // a line that starts so instead
  };
  const Row rows[] = {
      {"a link clicked with the mouse", "", foreign("/site.html?from=click")},
      {"location set by the page", "location.href = " + json_string(foreign("/site.html?from=script")),
       foreign("/site.html?from=script")},
      {"a form sent by the page", "document.getElementById('form').submit()", foreign("/site.html?from=form")},
      {"a redirect off the gateway", "location.href = '/away'", foreign("/site.html?from=redirect")},
      {"a site that never answers", "location.href = " + json_string(silent_site), silent_site},
      {"a phone link set by the page", "location.href = 'tel:+49301234567'", "tel:+49301234567"},
      {"a redirect to a mail link", "location.href = '/to-mail'", "mailto:help@example.com"},
      {"a redirect to a sign-in link", "location.href = '/to-sign-in'", "",
       "harlune-desktop: refused a navigation to harlune: (a scheme the window does not show)"},
      {"the gateway gone", "location.href = " + json_string(gone_gateway), "",
       "harlune-desktop: a page's navigation failed (" + gone_gateway.substr(0, gone_gateway.rfind('/')) + ": "},
  };
  checks.expect(main.eval_script("window.__mark = 'kept'").ok(), "mark the document");
  for (const auto& row : rows) {
    const bool sent = row.script.empty()
                          ? xdotool({"search", "--sync", "--onlyvisible", "--name", kWindowTitle, "mousemove",
                                     "--window", "%1", "300", "200", "click", "1"})
                          : main.eval_script(row.script).ok();
    checks.expect(sent, row.what + ": the page goes");
    if (row.opened.empty()) {
      checks.expect(said(row.said), row.what + ": the window says " + row.said);
    } else {
      checks.expect_eq(mail.take("opened"), row.opened, row.what + ": the opener gets the address");
    }
    stays(main, row.what);
  }

  checks.expect(main.eval_script("{ const f = document.createElement('iframe'); f.src = " +
                                 json_string(foreign("/frame.html")) + "; document.body.append(f); }")
                    .ok(),
                "a frame of the foreign site");
  checks.expect_eq(mail.take("http:frame"), foreign("/frame.html"), "the foreign frame loads in the page");
  stays(main, "a frame of the foreign site");
}

void shell_navigations(const WebviewWindow& main) {
  const std::string site = foreign("/site.html?from=shell");
  checks.expect(main.navigate(site).ok(), "the application opens the foreign site");
  checks.expect(finished(site), "the application's own navigation goes anywhere");
  checks.expect(main.navigate(gateway("/away")).ok(), "the application opens a redirect off the gateway");
  checks.expect(finished(foreign("/site.html?from=redirect")), "a redirect of the application's navigation follows");
  checks.expect(main.eval_script("location.reload()").ok(), "the foreign page reloads itself");
  checks.expect(finished(foreign("/site.html?from=redirect")), "a reload stays on the page shown");
  checks.expect(main.navigate(gone_gateway).ok(), "the application opens the gateway that is gone");
  checks.expect_eq(mail.take("load-gave-up"), "main", "the application's failed load gives the page up");
}

void crashes_after_load(const WebviewWindow& main) {
  checks.expect(main.navigate(gateway("/page.html")).ok() && finished(gateway("/page.html")), "back on the gateway");
  for (int crash = 1; crash <= 3; ++crash) {
    checks.expect(kill_web_processes_of(getpid()), "kill the web process after the page loaded");
    checks.expect(finished(gateway("/page.html")), "crash " + std::to_string(crash) + ": the page comes back");
  }
  checks.expect(kill_web_processes_of(getpid()), "kill the web process a fourth time");
  checks.expect_eq(mail.take("gave-up"), "main", "the fourth crash within a minute gives the page up");
}

void crashes_while_loading(const WebviewWindow& main) {
  checks.expect(main.navigate(gateway("/slow.html")).ok(), "open a slow page");
  for (int crash = 1; crash <= 4; ++crash) {
    const std::string what = "crash " + std::to_string(crash) + " while the page loads";
    checks.expect(mail.take("slow-requested").has_value(), what + ": the page's request arrives");
    checks.expect(kill_web_processes_of(getpid()), what + ": kill the web process");
  }
  checks.expect_eq(mail.take("gave-up"), "main", "the fourth crash while loading gives the page up");
  checks.expect(mail.count("finished") == 0, "the slow page never finished");
}

void drive(App app) {
  auto main = app.get_webview_window("main");
  if (!main) return app.request_exit(1);
  checks.expect_eq(mail.take("page"), gateway("/page.html"), "the application's first page loads");
  page_navigations(*main);
  shell_navigations(*main);
  crashes_after_load(*main);
  crashes_while_loading(*main);
  checks.expect(mail.count("opened") == 0, "the opener got nothing else");
  app.request_exit(checks.failures() == 0 ? 0 : 1);
}

}  // namespace

int main() {
  httplib::Server gateway_server;
  httplib::Server foreign_server;
  serve(gateway_server, foreign_server);
  gateway_port = serve_on_loopback(gateway_server);
  foreign_port = foreign_server.bind_to_any_port("127.0.0.2");
  mail_stderr_lines();
  gone_gateway = silent_address("127.0.0.1");
  if (gateway_port == 0 || foreign_port <= 0 || gone_gateway.empty()) return 1;
  std::thread([&] { foreign_server.listen_after_bind(); }).detach();
  end_the_run_if_it_hangs();

  AppSettings settings;
  settings.package = {"navigation-test", "1.0.0", "org.harlune.NavigationTest.p" + std::to_string(getpid())};
  settings.asset_lookup = [](std::string_view) { return std::nullopt; };
  settings.access_check = admit;
  // Every address: what a page's navigation hands out is the guard's own choice.
  settings.opener_url_allowed = [](std::string_view) { return true; };
  settings.page_navigation_allowed = [](const App&, std::string_view url) {
    return url.starts_with(gateway("/")) || url.starts_with(gone_gateway);
  };
  settings.page_given_up = [](WebviewWindow& window, const PageLoss& loss) {
    mail.put(loss.cause == PageLoss::Cause::CrashedTooOften ? "gave-up" : "load-gave-up", window.label());
  };

  auto built = AppBuilder()
                   .plugin(opener_plugin([](const std::string& url) -> Result<void> {
                     mail.put("opened", url);
                     return {};
                   }))
                   .on_page_load([](WebviewWindow&, const PageLoadEvent& event) {
                     if (event.phase == LoadPhase::Finished) mail.put("finished", event.url);
                   })
                   .setup([](App& app) -> Result<void> {
                     auto window = app.window_builder("main", WebviewUrl::external(gateway("/page.html")))
                                       .title(kWindowTitle)
                                       .inner_size(600, 400)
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
      if (real_stderr >= 0) ::dup2(real_stderr, STDERR_FILENO);  // the last lines, past the pipe
      std::fprintf(stderr, "%d failed check(s); exit code %d\n", checks.failures(), event.exit_code().value_or(-1));
    }
  });
}
