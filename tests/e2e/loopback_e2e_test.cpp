// The real harlune-desktop under Xvfb and loopback pages: the web view reaches them
// past the proxy the environment names, and a page on another user's loopback port
// gets no commands while the engine's own page does.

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

namespace harlune::e2e {
namespace {

// A socket of this process listening on 127.0.0.1, on a port the kernel picks.
int listen_on_loopback(int& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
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

// The stand-in as user nobody, serving its Web UI from a loopback port of its own.
// Its pages load the script at script_path(), which both gateways read at each request.
class StrangersGateway {
 public:
  StrangersGateway() {
    std::string pattern = "/tmp/harlune-stranger.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = pattern;
    fs::permissions(dir_, fs::perms::all);  // nobody writes its record here
    ::close(listen_on_loopback(port_));     // a free port for the stranger
    sys::Command command{.program = "setpriv",
                         .args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", stand_in_binary().string()},
                         .env_changes = {{"HARLUNE_SERVER_HOST", "127.0.0.1"},
                                         {"HARLUNE_SERVER_PORT", std::to_string(port_)},
                                         {"STAND_IN_RECORD", (dir_ / "record.jsonl").string()},
                                         {"STAND_IN_PAGE_SCRIPT", script_path().string()}},
                         .stdin_spec = sys::Stdin::null(),
                         .own_process_group = true};
    auto child = sys::spawn(command);
    if (!child) throw std::runtime_error("cannot start the stranger's gateway: " + child.error());
    child_.emplace(std::move(*child));
  }
  ~StrangersGateway() {
    (void)child_->signal_group(SIGKILL);
    (void)child_->wait();
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }

  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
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
  // The value of the first report its pages posted.
  std::optional<Json> wait_for_report() const {
    return poll_for<Json>([&]() -> std::optional<Json> {
      for (const auto& request : record("request")) {
        if (request.value("path", "") != "/__e2e/report") continue;
        return Json::parse(request.value("body", ""), nullptr, false).value("value", Json());
      }
      return std::nullopt;
    });
  }

 private:
  fs::path dir_;
  int port_ = 0;
  std::optional<sys::Child> child_;
};

TEST(LoopbackE2e, APageOnAnotherUsersLoopbackPortGetsNoCommands) {
  if (::geteuid() != 0) GTEST_SKIP() << "serving a page as another user needs root";
  StrangersGateway stranger;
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

}  // namespace
}  // namespace harlune::e2e
