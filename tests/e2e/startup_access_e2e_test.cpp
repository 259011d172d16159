// The real harlune-desktop under Xvfb: how setup settles the gateway address and the
// instance token from the environment, server.json and a packaged engine; and the
// built-in access rule deciding invokes from pages in the real web view, and the boot
// overlay on a page it refuses.

#include <gtest/gtest.h>
#include <unistd.h>
#include <httplib.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "app_session.hpp"

namespace harlune::e2e {
namespace {

const std::string kDefaultBase = "http://127.0.0.1:8766";
const std::string kStoredToken = "5d0c2b1a-8e7f-4a6b-9c5d-4e3f2a1b0c9d";
const std::string kRemoteServerJson =
    R"({"api_base": "https://gateway.example.test/", "instance_token": ")" + kStoredToken + R"("})";

void write_file(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

bool is_fresh_token(const std::string& token) {
  return std::regex_match(token, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
}

// Where a harlune-sidecar lies: nowhere, in a working directory that does not hold the
// application, or in a development tree (the working directory holds build/harlune-desktop).
enum class Packaged { None, InWorkingDir, InDevelopmentTree };

struct SetupCase {
  const char* what;
  std::optional<std::string> env_api_base;         // HARLUNE_API_BASE; nullopt: unset
  std::function<void(const AppSession&)> prepare;  // the files before the start
  Packaged packaged_engine = Packaged::None;
  // A failed setup: the start of its message. Otherwise the address the connect starts
  // with, the token in server.json (empty: a fresh one) and the migration line, if any.
  std::optional<std::string> failure_prefix;
  std::string connect_base;
  std::string token;
  std::string migrated_line;
};

// The first connect line of connection.log, which the automatic connection writes
// right after setup: the address setup settled on.
std::optional<std::string> wait_for_connect_start(AppSession& session) {
  return session.wait_until<std::string>([&]() -> std::optional<std::string> {
    const std::string log = read_text(session.logs_dir() / "connection.log");
    const auto at = log.find("] connect start api_base=");
    if (at == std::string::npos || log.find('\n', at) == std::string::npos) return std::nullopt;
    const auto begin = at + 2;
    return log.substr(begin, log.find('\n', at) - begin);
  });
}

TEST(SetupE2e, AddressAndTokenResolution) {
  const auto nothing = [](const AppSession&) {};
  const std::vector<SetupCase> cases = {
      {"blank environment address", " \t ", nothing, Packaged::None, std::nullopt, kDefaultBase, "", ""},
      {"invalid environment address", "http://[::1", nothing, Packaged::None, "invalid api_base URL: ", "", "", ""},
      {"ftp environment address", "ftp://gateway.example.test", nothing, Packaged::None, "api_base must be http or https", "",
       "", ""},
      {"no server.json", std::nullopt, nothing, Packaged::None, std::nullopt, kDefaultBase, "", ""},
      {"server.json not JSON", std::nullopt,
       [](const AppSession& s) { write_file(s.config_path(), "{ \"api_base\": "); }, Packaged::None, std::nullopt,
       kDefaultBase, "", ""},
      {"server.json a directory", std::nullopt, [](const AppSession& s) { fs::create_directories(s.config_path()); },
       Packaged::None, "read server.json: Is a directory (os error 21)", "", "", ""},
      {"remote server.json, no packaged engine", std::nullopt,
       [](const AppSession& s) { write_file(s.config_path(), kRemoteServerJson); }, Packaged::None, std::nullopt,
       "https://gateway.example.test", kStoredToken, ""},
      {"remote server.json, an engine in a working directory that is no development tree", std::nullopt,
       [](const AppSession& s) { write_file(s.config_path(), kRemoteServerJson); }, Packaged::InWorkingDir,
       std::nullopt, "https://gateway.example.test", kStoredToken, ""},
      {"remote server.json with a packaged engine in a development tree", std::nullopt,
       [](const AppSession& s) { write_file(s.config_path(), kRemoteServerJson); }, Packaged::InDevelopmentTree,
       std::nullopt, kDefaultBase, kStoredToken,
       "harlune-desktop: migrated api_base https://gateway.example.test → " + kDefaultBase + " (bundled sidecar)"},
      // Each address is taken in the URL parser's form, the one curl reads as the same host
      // (a remote one: the connect keeps it).
      {"environment address with a backslash before @", "HTTP://127.0.0.2:9\\@127.0.0.1:8766", nothing, Packaged::None,
       std::nullopt, "http://127.0.0.2:9/@127.0.0.1:8766", "", ""},
      {"stored address with a backslash before @", std::nullopt,
       [](const AppSession& s) {
         write_file(s.config_path(), R"({"api_base": "http://127.0.0.2:9\\@127.0.0.1:8766", "instance_token": ")" +
                                         kStoredToken + R"("})");
       },
       Packaged::None, std::nullopt, "http://127.0.0.2:9/@127.0.0.1:8766", kStoredToken, ""},
      {"logs a file", std::nullopt, [](const AppSession& s) { write_file(s.logs_dir(), ""); }, Packaged::None,
       "create logs dir: File exists (os error 17)", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppSession session;
    session.set_env("HARLUNE_API_BASE", c.env_api_base);
    c.prepare(session);
    const std::string stored_before = read_text(session.config_path());
    if (c.packaged_engine != Packaged::None) {
      const fs::path work = session.root() / "work";
      fs::create_directories(work / "resources" / "harlune-sidecar");
      fs::create_symlink(stand_in_binary(), work / "resources" / "harlune-sidecar" / "harlune-sidecar");
      session.set_working_dir(work);
      if (c.packaged_engine == Packaged::InDevelopmentTree) {
        // A hard link or a copy, not a symbolic link: the running executable's path then lies in the tree.
        fs::create_directories(work / "build");
        const fs::path program = work / "build" / app_binary().filename();
        std::error_code linked;
        fs::create_hard_link(app_binary(), program, linked);
        if (linked) fs::copy_file(app_binary(), program);
        session.set_program(program);
      }
    }
    session.start();

    if (c.failure_prefix) {
      const auto status = session.wait_exit();
      ASSERT_TRUE(status.has_value()) << "a failed setup ends the application\n" << session.stderr_text();
      EXPECT_FALSE(status->success());
      const auto warning = session.wait_for_line("harlune-desktop setup warning: ");
      ASSERT_TRUE(warning.has_value()) << session.stderr_text();
      const std::string message = warning->substr(std::string("harlune-desktop setup warning: ").size());
      EXPECT_EQ(message.rfind(*c.failure_prefix, 0), 0u) << message;
      EXPECT_TRUE(session.wait_for_line("Failed to setup app: " + message)) << session.stderr_text();
      EXPECT_FALSE(session.wait_for_line("harlune-desktop: splash opened", 0ms));
      continue;
    }

    const auto connect_start = wait_for_connect_start(session);
    ASSERT_TRUE(connect_start.has_value()) << session.stderr_text();
    EXPECT_EQ(*connect_start, "connect start api_base=" + c.connect_base);
    const Json stored = Json::parse(read_text(session.config_path()), nullptr, false);
    ASSERT_TRUE(stored.is_object()) << read_text(session.config_path());
    const std::string token = stored.value("instance_token", "");
    if (c.token.empty()) {
      EXPECT_TRUE(is_fresh_token(token)) << token;
      EXPECT_EQ(stored.value("api_base", ""), c.connect_base);
    } else if (c.migrated_line.empty()) {
      EXPECT_EQ(read_text(session.config_path()), stored_before) << "nothing is written";
    } else {
      EXPECT_EQ(stored, (Json{{"api_base", c.connect_base}, {"instance_token", c.token}}));
    }
    std::vector<std::string> migration_lines;
    for (const auto& line : session.stderr_lines()) {
      if (line.starts_with("harlune-desktop: migrated ")) migration_lines.push_back(line);
    }
    EXPECT_EQ(migration_lines, c.migrated_line.empty() ? std::vector<std::string>{}
                                                       : std::vector<std::string>{c.migrated_line});
  }
}

// The user's entry in a copy of /etc/passwd, with `home` as its home folder.
std::string passwd_naming_home(const std::string& home) {
  const std::string uid = std::to_string(::getuid());
  std::istringstream system_passwd(read_text("/etc/passwd"));
  std::string copy;
  for (std::string line; std::getline(system_passwd, line);) {
    std::vector<std::string> fields;
    std::stringstream columns(line);
    for (std::string field; std::getline(columns, field, ':');) fields.push_back(field);
    if (fields.size() == 7 && fields[2] == uid) fields[5] = home;
    for (std::size_t i = 0; i < fields.size(); ++i) copy += (i ? ":" : "") + fields[i];
    copy += "\n";
  }
  return copy;
}

// Without HOME or XDG_DATA_HOME, the data folder and the engine's home come from the
// user database (a copy laid over /etc/passwd in a mount namespace); a user it
// names no home for keeps them in the working directory and is told so.
TEST(SetupE2e, WithoutHomeTheUserDatabaseNamesIt) {
  const struct {
    const char* what;
    std::string home_field;  // under the run's root, or a relative one
    bool homeless;
  } cases[] = {
      {"the database names a home", "pw-home", false},
      {"the database names no absolute home", "relative-home", true},
  };
  const auto allowed = sys::run({.program = "unshare",
                                 .args = {"--mount", "mount", "--bind", "/etc/passwd", "/etc/passwd"},
                                 .stdin_spec = sys::Stdin::null(),
                                 .stdout_spec = sys::Output::null(),
                                 .stderr_spec = sys::Output::null()});
  if (!allowed || !allowed->status.success()) GTEST_SKIP() << "no mount namespace here";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    AppSession session;
    const fs::path work = session.root() / "work";
    fs::create_directories(work);
    const std::string home = c.homeless ? c.home_field : (session.root() / c.home_field).string();
    write_file(session.root() / "passwd", passwd_naming_home(home));
    session.set_launcher({"unshare", "--mount", "sh", "-c", R"(mount --bind "$0" /etc/passwd && exec "$@")",
                          (session.root() / "passwd").string()});
    session.set_working_dir(work);
    for (const char* name : {"HOME", "XDG_DATA_HOME", "HARLUNE_HOME", "USERPROFILE"}) session.set_env(name, std::nullopt);
    session.start();

    const fs::path data_dir =
        c.homeless ? work / "harlune-desktop-data" : fs::path(home) / ".local/share" / kAppIdentifier;
    const auto engine = session.wait_for_engine_start();
    ASSERT_TRUE(engine.has_value()) << session.stderr_text();
    EXPECT_EQ((*engine)["env"].value("HARLUNE_SERVER_DATA_DIR", ""),
              c.homeless ? std::string(".harlune") : home + "/.harlune");
    EXPECT_NE(read_text(data_dir / "logs" / "connection.log").find("] connect start api_base="), std::string::npos)
        << data_dir;
    EXPECT_TRUE(fs::is_regular_file(data_dir / "server.json")) << data_dir;
    const auto says = [&](const std::string& prefix) { return session.wait_for_line(prefix, 0ms).has_value(); };
    EXPECT_EQ(says("harlune-desktop: cannot find the data directory: "), c.homeless) << session.stderr_text();
    EXPECT_EQ(says("harlune-desktop: no home folder "), c.homeless) << session.stderr_text();
    if (c.homeless) {
      EXPECT_TRUE(fs::is_directory(work / ".harlune"));
    }
  }
}

// Pages of the test's own on three loopback addresses. Each page invokes a host
// command, posts the outcome back to its own origin, and goes on to the next page.
class PageServers {
 public:
  struct Report {
    std::string page;
    std::string outcome;
  };

  PageServers() {
    for (const char* host : {"127.0.0.1", "127.0.0.2", "::1"}) {
      auto server = std::make_unique<httplib::Server>();
      route(*server);
      const int port = server->bind_to_any_port(host);
      if (port <= 0) throw std::runtime_error(std::string("cannot listen on ") + host);
      ports_.push_back(port);
      threads_.emplace_back([raw = server.get()] { raw->listen_after_bind(); });
      servers_.push_back(std::move(server));
    }
  }
  ~PageServers() {
    for (auto& server : servers_) server->stop();
    for (auto& thread : threads_) thread.join();
  }

  std::string allowed() const { return "http://127.0.0.1:" + std::to_string(ports_[0]); }
  std::string refused() const { return "http://127.0.0.2:" + std::to_string(ports_[1]); }
  std::string ipv6() const { return "http://[::1]:" + std::to_string(ports_[2]); }

  // Waits for `count` reports, or until the application has ended (nothing more can come).
  std::vector<Report> wait_for_reports(std::size_t count, AppSession& session) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    std::unique_lock lock(mutex_);
    while (reports_.size() < count && std::chrono::steady_clock::now() < deadline) {
      lock.unlock();
      const bool ended = !session.running();
      lock.lock();
      if (ended) break;
      arrived_.wait_for(lock, 200ms, [&] { return reports_.size() >= count; });
    }
    return reports_;
  }

 private:
  // Where each page goes after it reported: refused, redirected to refused, allowed, then IPv6, which
  // is neither the gateway's origin nor the rule's and so opens in the browser.
  std::string next_page(const std::string& path) const {
    if (path == "/") return allowed() + "/redirect";
    if (path == "/redirected") return allowed() + "/allowed";
    if (path == "/allowed") return ipv6() + "/ipv6";
    return "";
  }

  void route(httplib::Server& server) {
    server.Get("/webui/bootstrap", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"ready":true})", "application/json");
    });
    server.Get("/redirect", [this](const httplib::Request&, httplib::Response& response) {
      response.set_redirect(refused() + "/redirected");
    });
    server.Get(R"(/.*)", [this](const httplib::Request& request, httplib::Response& response) {
      response.set_content(page(next_page(request.path)), "text/html; charset=utf-8");
    });
    server.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      const Json body = Json::parse(request.body, nullptr, false);
      {
        std::lock_guard lock(mutex_);
        reports_.push_back({body.value("page", ""), body.value("outcome", "")});
      }
      arrived_.notify_all();
      response.status = 204;
    });
  }

  static std::string page(const std::string& next) {
    return R"(<!doctype html><html><body><script>
(async () => {
  let outcome;
  try {
    await window.__HARLUNE__.core.invoke("get_server_info");
    outcome = "admitted";
  } catch (error) {
    outcome = String(error);
  }
  await fetch("/report", { method: "POST", body: JSON.stringify({ page: location.href, outcome }) });
  const next = ")" + next + R"(";
  if (next) location.href = next;
})();
</script></body></html>)";
  }

  std::vector<std::unique_ptr<httplib::Server>> servers_;
  std::vector<std::thread> threads_;
  std::vector<int> ports_;
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Report> reports_;
};

TEST(AccessE2e, TheBuiltInRuleDecidesByTheCallingPagesCurrentOrigin) {
  PageServers pages;
  AppSession session;
  // A gateway on a refused origin: its Web UI loads in window `main`, but its invokes are refused.
  session.set_env("HARLUNE_API_BASE", pages.refused());
  session.start();

  const std::string refusal = "Command get_server_info not allowed by the access rule";
  const std::vector<std::pair<std::string, std::string>> expected = {
      {pages.refused() + "/", refusal},
      {pages.refused() + "/redirected", refusal},  // reached through a redirect from an admitted page
      {pages.allowed() + "/allowed", "admitted"},
  };
  const auto reports = pages.wait_for_reports(expected.size(), session);
  std::vector<std::pair<std::string, std::string>> seen;
  for (const auto& report : reports) seen.emplace_back(report.page, report.outcome);
  EXPECT_EQ(seen, expected) << session.stderr_text();
  const auto opened = poll_for<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
    auto opened = session.opened();
    if (opened.empty()) return std::nullopt;
    return opened;
  });
  EXPECT_EQ(opened, (std::vector<std::string>{pages.ipv6() + "/ipv6"})) << session.stderr_text();
}

// A gateway on the refused origin 127.0.0.2 whose Web UI never renders: its page reports what
// the boot overlay shows once that has given up waiting and settled its actions.
class RefusedSlowGateway {
 public:
  RefusedSlowGateway() {
    server_.Get("/webui/bootstrap", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(R"({"ready":true})", "application/json");
    });
    server_.Get("/", [](const httplib::Request&, httplib::Response& response) {
      response.set_content(kPage, "text/html; charset=utf-8");
    });
    server_.Post("/report", [this](const httplib::Request& request, httplib::Response& response) {
      std::lock_guard lock(mutex_);
      report_ = Json::parse(request.body, nullptr, false);
      response.status = 204;
    });
    port_ = server_.bind_to_any_port("127.0.0.2");
    if (port_ <= 0) throw std::runtime_error("cannot listen on 127.0.0.2");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~RefusedSlowGateway() {
    server_.stop();
    thread_.join();
  }

  std::string base() const { return "http://127.0.0.2:" + std::to_string(port_); }
  std::optional<Json> report() {
    std::lock_guard lock(mutex_);
    return report_;
  }

 private:
  static constexpr const char* kPage = R"(<!doctype html><html><body><div id="root"></div><script>
const timer = setInterval(() => {
  const overlay = document.getElementById("harlune-boot")?.shadowRoot;
  if (overlay?.getElementById("hl-actions")?.style.display !== "flex") return;
  clearInterval(timer);
  fetch("/report", { method: "POST", body: JSON.stringify({
    message: overlay.getElementById("hl-msg").textContent,
    error: overlay.getElementById("hl-err").textContent,
    retry: overlay.getElementById("hl-retry").style.display,
  }) });
}, 200);
</script></body></html>)";

  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::optional<Json> report_;
};

TEST(AccessE2e, TheBootOverlayOffersNoRetryToAPageTheRuleRefuses) {
  RefusedSlowGateway gateway;
  AppSession session;
  session.set_env("HARLUNE_API_BASE", gateway.base());
  session.start();
  // The overlay gives up 15 s after the page has loaded.
  const auto report = session.wait_until<Json>([&] { return gateway.report(); });
  EXPECT_EQ(report, (Json{{"message", "Taking longer than expected"},
                          {"error", "This page cannot reach harlune. Close the window and start harlune again."},
                          {"retry", "none"}}))
      << session.stderr_text();
}

}  // namespace
}  // namespace harlune::e2e
