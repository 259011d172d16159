// The real harlune-desktop under Xvfb and loopback pages: the web view reaches them
// past the proxy the environment names, a page on another user's loopback port
// gets no commands while the engine's own page does, and an ordinary user's
// application signs in at a gateway of root's on loopback.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <mutex>
#include <thread>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

// A socket of this process listening on `host` (an IPv4 loopback address), on a port the kernel picks.
int listen_on_loopback(int& port, const std::string& host = "127.0.0.1") {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t length = sizeof(address);
  if (::inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on " + host);
  }
  port = ntohs(address.sin_port);
  return fd;
}

// An HTTP proxy that answers every request 502 and keeps its request line.
class RecordingProxy {
 public:
  RecordingProxy() : fd_(listen_on_loopback(port_)), thread_([this] { serve(); }) {}
  ~RecordingProxy() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  void serve() {
    while (!stop_) {
      pollfd waiting{fd_, POLLIN, 0};
      if (::poll(&waiting, 1, 100) <= 0) continue;
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      std::string head;
      char buffer[1024];
      pollfd reading{client, POLLIN, 0};
      while (head.find("\r\n") == std::string::npos && head.size() < 8192 && ::poll(&reading, 1, 5000) > 0) {
        const ssize_t got = ::read(client, buffer, sizeof(buffer));
        if (got <= 0) break;
        head.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        lines_.push_back(head.substr(0, head.find("\r\n")));
      }
      const std::string answer = "HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)!::write(client, answer.data(), answer.size());
      ::close(client);
    }
  }

  int port_ = 0;
  int fd_;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::thread thread_;
};

TEST(LoopbackE2e, TheWebViewReachesLoopbackPastTheProxyAndOtherHostsThroughIt) {
  RecordingProxy proxy;
  AppSession session("remote_fetch.js");
  session.set_env("http_proxy", proxy.url());
  session.set_env("https_proxy", proxy.url());
  session.set_env("no_proxy", std::nullopt);
  session.set_env("NO_PROXY", std::nullopt);
  session.start();

  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();
  const auto fetched = session.wait_for_report("remote fetch");
  const auto lines = proxy.request_lines();
  for (const auto& line : lines) {
    EXPECT_TRUE(line.starts_with("GET http://gateway.example.test/through-the-proxy ")) << line;
  }
  ASSERT_TRUE(fetched.has_value()) << "the Web UI did not run its page script\n" << session.stderr_text();
  EXPECT_FALSE(lines.empty()) << "the request to another host did not reach the proxy: " << *fetched;
}

// setpriv's arguments that run the rest of the line as user nobody (uid 65534), without root's groups.
const std::vector<std::string> kAsNobody = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
constexpr uid_t kNobody = 65534;

// The stand-in started by the test itself, not by the application: as user nobody
// with `run_as` = kAsNobody, as root with none. It serves its Web UI from a loopback
// port of its own on `host`; its pages load the script at script_path(), which the
// stand-in reads at each request.
class SeparateGateway {
 public:
  SeparateGateway(const std::vector<std::string>& run_as, std::string host) : host_(std::move(host)) {
    std::string pattern = "/tmp/harlune-gateway.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::all);      // nobody writes its record here
    ::close(listen_on_loopback(port_, host_));  // a free port for the gateway
    std::vector<std::string> line = run_as;
    line.push_back(stand_in_binary().string());
    sys::Command command{.program = line.front(),
                         .args = {line.begin() + 1, line.end()},
                         .env_changes = {{"HARLUNE_SERVER_HOST", host_},
                                         {"HARLUNE_SERVER_PORT", std::to_string(port_)},
                                         {"STAND_IN_RECORD", (dir_ / "record.jsonl").string()},
                                         {"STAND_IN_PAGE_SCRIPT", script_path().string()}},
                         .stdin_spec = sys::Stdin::null(),
                         .own_process_group = true};
    auto child = sys::spawn(command);
    if (!child) throw std::runtime_error("cannot start the gateway on " + host_ + ": " + child.error());
    child_.emplace(std::move(*child));
  }
  ~SeparateGateway() {
    (void)child_->signal_group(SIGKILL);
    (void)child_->wait();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string origin() const { return "http://" + host_ + ":" + std::to_string(port_); }
  fs::path script_path() const { return dir_ / "scenario.js"; }
  void write_script(const std::string& text) const {
    std::ofstream(script_path()) << text;
    fs::permissions(script_path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  }
  bool wait_listening() const {
    return poll_for<bool>([&]() -> std::optional<bool> {
      if (record("listening").empty()) return std::nullopt;
      return true;
    }).has_value();
  }
  std::vector<Json> record(const std::string& event) const {
    std::vector<Json> found;
    std::ifstream file(dir_ / "record.jsonl");
    for (std::string line; std::getline(file, line);) {
      Json entry = Json::parse(line, nullptr, false);
      if (!entry.is_discarded() && entry.value("event", "") == event) found.push_back(std::move(entry));
    }
    return found;
  }
  // The first request to `path` it recorded.
  std::optional<Json> wait_for_request(const std::string& path, const std::function<bool()>& hopeless = {}) const {
    return poll_for<Json>(
        [&]() -> std::optional<Json> {
          for (auto& request : record("request")) {
            if (request.value("path", "") == path) return request;
          }
          return std::nullopt;
        },
        kPatience, hopeless);
  }
  // The value of the first report its pages posted.
  std::optional<Json> wait_for_report() const {
    const auto report = wait_for_request("/__e2e/report");
    if (!report) return std::nullopt;
    return Json::parse(report->value("body", ""), nullptr, false).value("value", Json());
  }

 private:
  std::string host_;
  fs::path dir_;
  int port_ = 0;
  std::optional<sys::Child> child_;
};

TEST(LoopbackE2e, APageOnAnotherUsersLoopbackPortGetsNoCommands) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving a page as another user needs root";
  SeparateGateway stranger(kAsNobody, "127.0.0.1");
  // Each page invokes a host command and reports the outcome to its own server; the
  // engine's page then goes on to the stranger's.
  stranger.write_script(R"((async () => {
  let outcome;
  try {
    await window.__HARLUNE__.core.invoke('get_server_info');
    outcome = 'admitted';
  } catch (error) {
    outcome = String(error);
  }
  await fetch('/__e2e/report', { method: 'POST', body: JSON.stringify({ step: 'invoke', value: outcome }) });
  if (location.origin !== ')" + stranger.origin() + R"(') location.href = ')" + stranger.origin() + R"(/';
})();
)");
  ASSERT_TRUE(stranger.wait_listening());

  AppSession session;
  session.set_env("STAND_IN_PAGE_SCRIPT", stranger.script_path().string());
  session.start();
  const auto ours = session.wait_for_report("invoke");
  ASSERT_TRUE(ours.has_value()) << session.stderr_text();
  EXPECT_EQ(*ours, Json("admitted")) << "the engine's own page";
  const auto theirs = stranger.wait_for_report();
  ASSERT_TRUE(theirs.has_value()) << session.stderr_text();
  EXPECT_EQ(*theirs, Json("Command get_server_info not allowed by the access rule")) << "the stranger's page";
}

// A session bus of user nobody's own: a user cannot use root's, and a second start
// hands its links over to the running application on the session bus.
class NobodysSessionBus {
 public:
  NobodysSessionBus() {
    std::string pattern = "/tmp/harlune-bus.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    if (::chown(dir_.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give " + dir_.string());
    std::vector<std::string> line = kAsNobody;
    line.insert(line.end(), {"dbus-daemon", "--session", "--nofork", "--nopidfile", "--address=" + address()});
    auto child = sys::spawn(sys::Command{.program = line.front(),
                                         .args = {line.begin() + 1, line.end()},
                                         .stdin_spec = sys::Stdin::null(),
                                         .own_process_group = true});
    if (!child) throw std::runtime_error("cannot start dbus-daemon: " + child.error());
    child_.emplace(std::move(*child));
  }
  ~NobodysSessionBus() {
    (void)child_->signal_group(SIGKILL);
    (void)child_->wait();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  std::string address() const { return "unix:path=" + (dir_ / "bus").string(); }
  bool wait_listening() const {
    return poll_for<bool>([&]() -> std::optional<bool> {
      if (!fs::exists(dir_ / "bus")) return std::nullopt;
      return true;
    }).has_value();
  }

 private:
  fs::path dir_;
  std::optional<sys::Child> child_;
};

// Every file and folder under `root`, and `root` itself, becomes nobody's.
void give_to_nobody(const fs::path& root) {
  if (::lchown(root.c_str(), kNobody, kNobody) != 0) throw std::runtime_error("cannot give " + root.string());
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (::lchown(entry.path().c_str(), kNobody, kNobody) != 0) {
      throw std::runtime_error("cannot give " + entry.path().string());
    }
  }
}

// The application of an ordinary user, with its gateway published by root on
// 127.0.0.2 (a container's port through docker-proxy, a system service): root can
// read the user's files anyway, so its listener gets the sign-in's code.
TEST(LoopbackE2e, AnOrdinaryUsersSignInGoesToAGatewayOfRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "running the application as another user needs root";
  SeparateGateway gateway({}, "127.0.0.2");
  ASSERT_TRUE(gateway.wait_listening());
  NobodysSessionBus bus;
  ASSERT_TRUE(bus.wait_listening());

  AppSession session;
  fs::create_directories(session.root() / "runtime");
  fs::permissions(session.root() / "runtime", fs::perms::owner_all);
  give_to_nobody(session.root());
  session.set_env("HARLUNE_API_BASE", gateway.origin());
  session.set_env("DBUS_SESSION_BUS_ADDRESS", bus.address());
  session.set_env("XDG_RUNTIME_DIR", (session.root() / "runtime").string());
  session.set_launcher(kAsNobody);
  session.start();
  ASSERT_TRUE(session.wait_for_webui()) << session.stderr_text();

  std::vector<std::string> hand_over(kAsNobody.begin() + 1, kAsNobody.end());
  hand_over.insert(hand_over.end(), {app_binary().string(), "harlune://auth/callback?code=at-roots-port&state=s1"});
  const auto handed = run_tool(kAsNobody.front(), hand_over, session.env_changes());
  EXPECT_TRUE(handed.status.success()) << handed.status.describe() << "\n" << handed.stderr_text;
  const auto failed = [&] { return session.wait_for_line("harlune-desktop: oauth complete failed", 0ms).has_value(); };
  const auto posted = gateway.wait_for_request("/auth/desktop/complete", failed);
  ASSERT_TRUE(posted.has_value()) << "nothing was posted\n" << session.stderr_text();
  EXPECT_EQ(posted->value("method", ""), "POST");
  EXPECT_EQ(Json::parse(posted->value("body", ""), nullptr, false), Json({{"code", "at-roots-port"}, {"state", "s1"}}));
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: navigate → " + gateway.origin() +
                                    "/auth/desktop/session?token=redacted&next=redacted"))
      << session.stderr_text();
}

}  // namespace
}  // namespace harlune::e2e
