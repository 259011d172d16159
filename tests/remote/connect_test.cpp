// Local connects on the fixed gateway ports 8766-8799 with real stand-in
// engines. CTest runs this under the "engine_ports" resource lock.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <sstream>
#include <thread>

#include "remote/connect.hpp"
#include "remote/engine_stop.hpp"
#include "remote/secret_routes.hpp"
#include "remote/probes.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

// Path of the helper executable, taken from the CONNECT_HELPER_PATH build definition; only
// EngineTreeEndsWhenTheShellIsKilled spawns it.
const std::string kConnectHelper = CONNECT_HELPER_PATH;

// Holds a loopback port the way another program would.
class PortTaken {
 public:
  explicit PortTaken(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // listen runs only if bind succeeded, through the short-circuit, and a listening socket makes
    // the port look busy both to a later bind and to a connection attempt.
    taken_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 8) == 0;
  }
  // Closing the socket frees the port, so each test frees its ports simply by letting these
  // objects go out of scope.
  ~PortTaken() { ::close(fd_); }
  // Copying is removed because two copies would close the same descriptor twice.
  PortTaken(const PortTaken&) = delete;
  PortTaken& operator=(const PortTaken&) = delete;
  bool taken() const { return taken_; }

 private:
  int fd_;
  bool taken_ = false;
};

// User nobody's listener on [::] with IPV6_V6ONLY: it takes no IPv4 connection, so
// a listener on 127.0.0.1 can still be opened on its port. A forked child holds it
// until this object ends.
class StrangersIpv6OnlyListener {
 public:
  // Uses two pipes: the child writes one byte on ready once its listener is up, and blocks reading
  // hold until the parent closes the write end. Any failed setup step leaves child_ at -1 and
  // listening_ false.
  explicit StrangersIpv6OnlyListener(std::uint16_t port) {
    const passwd* nobody = ::getpwnam("nobody");  // not after fork: it may take locks
    int ready[2];
    int hold[2];
    // On an early return nothing was forked, so the destructor finds child_ and hold_ at -1 and
    // does nothing.
    if (nobody == nullptr || ::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0) return;
    // The ids are copied out before the fork, so the child reads plain values rather than the
    // passwd record.
    const uid_t uid = nobody->pw_uid;
    const gid_t gid = nobody->pw_gid;
    child_ = ::fork();
    if (child_ == 0) {
      ::close(ready[0]);
      ::close(hold[1]);
      // Supplementary groups and the group id are dropped before the user id, because once setuid
      // leaves root the process can no longer change them; exit code 2 or 3 marks which stage
      // failed.
      if (::setgroups(0, nullptr) != 0 || ::setgid(gid) != 0 || ::setuid(uid) != 0) ::_exit(2);
      const int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
      const int yes = 1;
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(port);
      any.sin6_addr = in6addr_any;
      // IPV6_V6ONLY has to be set before bind; without it the [::] socket would also claim the
      // IPv4 port and the test's premise would not hold.
      if (::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &yes, sizeof yes) != 0 ||
          ::bind(fd, reinterpret_cast<sockaddr*>(&any), sizeof any) != 0 || ::listen(fd, 8) != 0) {
        ::_exit(3);
      }
      // The byte written on ready is what the parent waits for; the read on hold then blocks until
      // the parent closes its end.
      char byte = 1;
      (void)!::write(ready[1], &byte, 1);
      (void)!::read(hold[0], &byte, 1);  // end of file once the test lets go
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(hold[0]);
    // The parent keeps only the write end of hold; closing it in the destructor is the child's
    // signal to exit.
    hold_ = hold[1];
    char byte = 0;
    // The parent closed its copy of ready's write end first, so if the child exits early the read
    // returns 0 (end of file) rather than blocking, and listening_ stays false; a failed fork
    // skips the read.
    listening_ = child_ > 0 && ::read(ready[0], &byte, 1) == 1;
    ::close(ready[0]);
  }
  // hold_ is closed before waitpid, since the child exits only after that end of file; waiting
  // first would block forever.
  ~StrangersIpv6OnlyListener() {
    if (hold_ >= 0) ::close(hold_);
    if (child_ > 0) ::waitpid(child_, nullptr, 0);
  }
  StrangersIpv6OnlyListener(const StrangersIpv6OnlyListener&) = delete;
  StrangersIpv6OnlyListener& operator=(const StrangersIpv6OnlyListener&) = delete;
  bool listening() const { return listening_; }

 private:
  pid_t child_ = -1;
  int hold_ = -1;
  bool listening_ = false;
};

// An HTTP proxy on loopback that forbids everything and keeps each request line.
class ForbiddingProxy {
 public:
  // Binds port 0 so the kernel picks a free loopback port, then reads the real number back with
  // getsockname; any failure throws, so a constructed proxy always listens.
  ForbiddingProxy() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot open the proxy's port");
    }
    port_ = ntohs(address.sin_port);
    // The serving thread starts last, after fd_ listens and port_ is set, since serve reads fd_
    // from the start.
    serving_ = std::thread([this] { serve(); });
  }
  // shutdown makes the blocked accept4 fail, so serve returns and the join completes; the
  // descriptor is closed only after the join, so the thread never uses a closed descriptor.
  ~ForbiddingProxy() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the accept
    serving_.join();
    ::close(fd_);
  }
  ForbiddingProxy(const ForbiddingProxy&) = delete;
  ForbiddingProxy& operator=(const ForbiddingProxy&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }
  // Returns a copy taken under the lock, because serve may still be appending on its own thread.
  std::vector<std::string> request_lines() {
    std::lock_guard lock(mutex_);
    return request_lines_;
  }

 private:
  // Handles one client at a time: reads until the blank line that ends the headers, records the
  // first line, answers 403 with Connection: close, then closes the client.
  void serve() {
    for (;;) {
      const int client = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      // accept4 fails once the destructor has shut the socket down, and that is the only way the
      // loop ends.
      if (client < 0) return;
      std::string request;
      char buffer[4096];
      // The 64 KiB cap bounds how much one request may add, and a peer that closes or errors ends
      // the reading early.
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const ssize_t got = ::recv(client, buffer, sizeof(buffer), 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<std::size_t>(got));
      }
      {
        std::lock_guard lock(mutex_);
        // With no CRLF, find returns npos and substr keeps the whole text, so even a cut-off
        // request leaves an entry.
        request_lines_.push_back(request.substr(0, request.find("\r\n")));
      }
      // MSG_NOSIGNAL stops a peer that has already closed from raising SIGPIPE in the test
      // process.
      const std::string answer = "HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      (void)::send(client, answer.data(), answer.size(), MSG_NOSIGNAL);
      ::close(client);
    }
  }

  int fd_;
  std::uint16_t port_ = 0;
  std::thread serving_;
  // Guards request_lines_, which serve writes and request_lines reads from another thread.
  std::mutex mutex_;
  std::vector<std::string> request_lines_;
};

// The messages of connection.log, stamps removed.
std::vector<std::string> log_messages(const fs::path& log) {
  std::vector<std::string> messages;
  std::istringstream text(read_text(log));
  // Keeps the text after the first "] ", so a line such as "[stamp] connect start api_base=..."
  // yields "connect start api_base=...".
  for (std::string line; std::getline(text, line);) messages.push_back(line.substr(line.find("] ") + 2));
  return messages;
}

// Each test gets a fresh temporary folder. The engine program, home and launch record point into
// it, and the proxy variables and listen knobs are left without values, so settings from the shell
// that runs the tests do not reach the connect or the engine.
class ConnectTest : public ::testing::Test {
 protected:
  TempDir dir;
  // Members are initialised in declaration order, so dir must come before launched, and launched
  // before env, which uses both.
  fs::path launched = dir / "launched.jsonl";
  ScopedEnv env{{{"HARLUNE_SIDECAR", kStandInEngine},
                 {"HARLUNE_HOME", (dir / "home").string()},
                 {"STAND_IN_RECORD", launched.string()},
                 {"HARLUNE_ENV_MODELS", std::nullopt},
                 {"STAND_IN_LISTEN_DELAY_MS", std::nullopt},
                 {"STAND_IN_LISTEN_WHEN", std::nullopt},
                 {"ALL_PROXY", std::nullopt},
                 {"all_proxy", std::nullopt},
                 {"HTTP_PROXY", std::nullopt},
                 {"http_proxy", std::nullopt}}};

  fs::path connection_log() const { return dir / "data" / "logs" / "connection.log"; }
  // The engine writes one "start" record per launch, so the size of this list counts launches, in
  // order.
  std::vector<pid_t> launched_pids() const {
    std::vector<pid_t> pids;
    for (const auto& start : recorded(launched, "start")) pids.push_back(start["pid"]);
    return pids;
  }
};

// A first connect with nothing on 8766 launches one engine there; since the chosen address equals
// the state's, server.json is not written.
TEST_F(ConnectTest, FreshLocalConnectLaunchesOnTheFirstPort) {
  auto state = make_state(dir, "http://127.0.0.1:8766");
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->engine_status, EngineStatus::Ready);
  EXPECT_EQ(connected->api_base, "http://127.0.0.1:8766");
  EXPECT_EQ(connected->python, "HARLUNE_SIDECAR");
  ASSERT_EQ(launched_pids().size(), 1u);
  EXPECT_EQ(recorded(launched, "start").front()["env"]["HARLUNE_SERVER_PORT"], "8766");
  EXPECT_FALSE(fs::exists(dir / "data" / "server.json")) << "an unchanged address is not written";

  // Exactly five messages, in this order, make up a clean first connect; any extra step would
  // change the count.
  const auto messages = log_messages(connection_log());
  ASSERT_EQ(messages.size(), 5u) << read_text(connection_log());
  EXPECT_EQ(messages[0], "connect start api_base=http://127.0.0.1:8766");
  EXPECT_EQ(messages[1], "selected local gateway http://127.0.0.1:8766");
  EXPECT_EQ(messages[2], "spawning local engine label=HARLUNE_SIDECAR bin=" + kStandInEngine + " 127.0.0.1:8766");
  // rfind at position 0 checks only the prefix, because the rest of that message depends on the
  // machine.
  EXPECT_EQ(messages[3].rfind("no platform .env.models", 0), 0u) << messages[3];
  EXPECT_EQ(messages[4], "bootstrap ok http://127.0.0.1:8766/webui/bootstrap");

  const pid_t engine = launched_pids().front();
  state.reset();  // the last reference stops the engine
  EXPECT_FALSE(process_alive(engine));
  EXPECT_EQ(log_messages(connection_log()).back(), "stopping local engine");
}

// A proxy's "forbidden" would count as an answer; for the engine on this machine only
// the engine's own answer counts, so the wait goes on until it says 200.
TEST_F(ConnectTest, TheLocalBootstrapWaitNeverAsksTheProxy) {
  ForbiddingProxy proxy;
  // no_proxy is cleared so that no exemption lets the request bypass the proxy, and the 1.5 s
  // bootstrap delay makes the wait poll several times, each one a chance to go through the proxy.
  ScopedEnv proxied(EnvChanges{{"http_proxy", proxy.address()}, {"no_proxy", std::nullopt},
                               {"NO_PROXY", std::nullopt}, {"STAND_IN_BOOTSTRAP_DELAY_MS", "1500"}});
  const auto state = make_state(dir, "http://127.0.0.1:8766");
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();

  // An empty list shows that no request of the wait ever reached the proxy.
  EXPECT_TRUE(proxy.request_lines().empty()) << ::testing::PrintToString(proxy.request_lines());
  // The stand-in records a request before it answers, so by "bootstrap ok" the 200 is there.
  const auto requests = recorded(launched, "request");
  ASSERT_FALSE(requests.empty());
  const Json& last = requests.back();
  EXPECT_EQ(last["path"], "/webui/bootstrap");
  // A status other than 200 in the last recorded bootstrap request would mean the connect finished
  // on some other answer.
  EXPECT_EQ(last["status"], 200) << "\"bootstrap ok\" before the engine said 200";
  EXPECT_EQ(log_messages(connection_log()).back(), "bootstrap ok http://127.0.0.1:8766/webui/bootstrap");
}

// The state starts at localhost:9000, so any chosen address differs from it and server.json must
// be written with the address actually used.
TEST_F(ConnectTest, TakenPortMovesToTheNextAndRewritesServerJson) {
  PortTaken first(8766);
  ASSERT_TRUE(first.taken());
  const auto state = make_state(dir, "http://localhost:9000/");
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->api_base, "http://127.0.0.1:8767");
  EXPECT_EQ(recorded(launched, "start").front()["env"]["HARLUNE_SERVER_PORT"], "8767");
  // The expected text pins both the key order and the two-space indent of the written file.
  EXPECT_EQ(read_text(dir / "data" / "server.json"),
            "{\n  \"api_base\": \"http://127.0.0.1:8767\",\n  \"instance_token\": \"" + kInstallationToken + "\"\n}");
}

// Holds all 34 ports 8766-8799, so every launch port is busy and the connect fails without
// touching the state.
TEST_F(ConnectTest, NoFreePortLeavesStarting) {
  std::vector<std::unique_ptr<PortTaken>> all;
  for (int port = 8766; port <= 8799; ++port) {
    all.push_back(std::make_unique<PortTaken>(port));
    ASSERT_TRUE(all.back()->taken()) << port;
  }
  // Nothing answers there, so the identity probe fails at once.
  const std::string base = "http://127.0.0.1:" + std::to_string(unused_port());
  const auto state = make_state(dir, base);
  const auto connected = connect_engine(*state);
  ASSERT_FALSE(connected.ok());
  // The error text is compared exactly, so any change to the message breaks this test.
  EXPECT_EQ(connected.error(), "本地网关端口 8766-8799 均不可用");
  auto fields = state->fields.lock(kRemoteStateLockPoisoned);
  EXPECT_EQ((*fields)->status, EngineStatus::Starting);
  EXPECT_EQ((*fields)->api_base, base);
  EXPECT_FALSE((*fields)->last_error.has_value());
  // The launch record is never created, which shows that no engine was launched.
  EXPECT_FALSE(fs::exists(launched));
}

// An engine already listening on 8766 carries this installation's token. It is adopted only when
// the state sends the same token; otherwise its identity answer is 401, the port counts as busy
// and a new engine is launched on 8767.
TEST_F(ConnectTest, RunningEngineIsAdoptedOnlyWithThisInstallationsToken) {
  struct Case {
    const char* name;
    std::string state_token;
    bool adopted;
  };
  const Case cases[] = {{"same installation", kInstallationToken, true},
                        {"another installation", "another-installation-token", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Removing the launch record each round makes the exists check and the pid count see only this
    // round.
    fs::remove(launched);
    // Each case records into its own file, named after the case, so an identity probe from the
    // earlier round is never read.
    const fs::path running_record = dir / (std::string(c.name) + ".jsonl");
    StandIn running({{"HARLUNE_SERVER_PORT", "8766"}, {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken}},
                    running_record);
    ASSERT_TRUE(running.wait_listening());
    const auto state = make_state(dir, "http://127.0.0.1:8766", c.state_token);

    const auto connected = connect_engine(*state);
    ASSERT_TRUE(connected.ok()) << connected.error();
    // The stand-in may record the probe only after it answered it.
    std::vector<Json> identity;
    // The assignment inside the predicate keeps the last non-empty read for the checks below.
    ASSERT_TRUE(wait_until([&] { return !(identity = recorded(running_record, "request")).empty(); }));
    EXPECT_EQ(identity.front()["path"], "/api/desktop/identity");
    // The probe carries the state's token, not the running engine's, and that is what decides
    // whether it is adopted.
    EXPECT_EQ(identity.front()["headers"]["X-Harlune-Instance-Token"], c.state_token);
    if (c.adopted) {
      EXPECT_EQ(connected->api_base, "http://127.0.0.1:8766");
      EXPECT_EQ(connected->python, "none");
      EXPECT_FALSE(fs::exists(launched)) << "nothing may be launched";
      // Stopping after an adoption must leave the adopted process running, as the next check
      // confirms.
      ASSERT_TRUE(stop_local_engine(*state).ok());
      EXPECT_TRUE(process_alive(running.pid())) << "an adopted engine is never stopped";
    } else {
      EXPECT_EQ(identity.front()["status"], 401);
      EXPECT_EQ(connected->api_base, "http://127.0.0.1:8767");
      EXPECT_EQ(connected->python, "HARLUNE_SIDECAR");
      EXPECT_EQ(launched_pids().size(), 1u);
    }
  }
}

// With an empty token no identity probe is sent, so the engine already running at the state's
// address is not adopted and a new one is launched on 8766.
TEST_F(ConnectTest, AnEmptyTokenSendsNoIdentityProbe) {
  const std::string port = std::to_string(unused_port());
  const fs::path running_record = dir / "running.jsonl";
  StandIn running({{"HARLUNE_SERVER_PORT", port}}, running_record);
  ASSERT_TRUE(running.wait_listening());
  const auto state = make_state(dir, "http://127.0.0.1:" + port, "");

  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->api_base, "http://127.0.0.1:8766");
  EXPECT_EQ(launched_pids().size(), 1u);
  // A request of ours after the connect: once it is in the record, a probe made during
  // the connect would be there too.
  (void)probe_http_status("http://127.0.0.1:" + port + "/after-connect", true);
  ASSERT_TRUE(wait_until([&] {
    for (const auto& request : recorded(running_record, "request")) {
      if (request["path"] == "/after-connect") return true;
    }
    return false;
  }));
  // Once /after-connect is in the record, any probe sent during the connect would already be
  // there, so none may name the identity path.
  for (const auto& request : recorded(running_record, "request")) {
    EXPECT_NE(request["path"], "/api/desktop/identity") << request.dump();
  }
}

TEST_F(ConnectTest, AServerJsonThatCannotBeWrittenEndsTheConnectWithTheAddressUnchanged) {
  fs::create_directories(dir / "data" / "server.json");  // a folder where the file belongs
  // This base differs from the chosen address, so the connect must write server.json, and it fails
  // at that step, before launching anything.
  const std::string base = "http://localhost:9000/";
  const auto state = make_state(dir, base);

  const auto connected = connect_engine(*state);
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error().rfind("write server.json: ", 0), 0u) << connected.error();
  auto fields = state->fields.lock(kRemoteStateLockPoisoned);
  EXPECT_EQ((*fields)->api_base, base);
  EXPECT_EQ((*fields)->status, EngineStatus::Starting);
  EXPECT_FALSE((*fields)->last_error.has_value());
  EXPECT_FALSE(fs::exists(launched)) << "nothing is launched";
  // Only the opening log line appears, which shows the connect stopped right after the failed
  // write.
  EXPECT_EQ(log_messages(connection_log()), std::vector<std::string>{"connect start api_base=" + base});
}

// The engine never listens, so the 1 s wait runs out and the connect fails. The process is not
// killed: the state keeps it, still Starting, with no error recorded.
TEST_F(ConnectTest, ALaunchedEngineThatNeverAnswersTimesOutAndStaysHeld) {
  ScopedEnv never_listens(EnvChanges{{"STAND_IN_NEVER_LISTEN", "1"}});
  const auto state = make_state(dir, "http://127.0.0.1:8766");

  const auto connected = connect_engine(*state, std::chrono::seconds(1));
  ASSERT_FALSE(connected.ok());
  EXPECT_EQ(connected.error(),
            "等待本地引擎超时（http://127.0.0.1:8766/webui/bootstrap）: the engine does not listen yet");
  ASSERT_EQ(launched_pids().size(), 1u);
  const pid_t engine = launched_pids().front();
  {
    auto fields = state->fields.lock(kRemoteStateLockPoisoned);
    EXPECT_EQ((*fields)->status, EngineStatus::Starting);
    EXPECT_FALSE((*fields)->last_error.has_value());
    ASSERT_TRUE((*fields)->engine_process.has_value()) << "the engine keeps running, held by the state";
    EXPECT_EQ((*fields)->engine_process->pid(), engine);
  }
  EXPECT_TRUE(process_alive(engine));
}

// The latch releases both threads together, and the 800 ms listen delay keeps 8766 free while both
// choose it, so a single launch shows the second connect took the held engine.
TEST_F(ConnectTest, TwoConnectsAtOnceLaunchOneEngine) {
  // A slow starter keeps the port free while both connects choose it.
  ScopedEnv slow(EnvChanges{{"STAND_IN_LISTEN_DELAY_MS", "800"}});
  auto state = make_state(dir, "http://127.0.0.1:8766");
  std::latch start_together(2);
  // Each thread fills only its own slot, and the joins before the loop make the results visible to
  // the main thread.
  std::optional<Result<ServerInfo>> results[2];
  std::thread connects[2];
  for (int i = 0; i < 2; ++i) {
    connects[i] = std::thread([&, i] {
      start_together.arrive_and_wait();
      results[i].emplace(connect_engine(*state));
    });
  }
  for (auto& connect : connects) connect.join();

  for (const auto& result : results) {
    ASSERT_TRUE(result->ok()) << result->error();
    EXPECT_EQ((*result)->api_base, "http://127.0.0.1:8766");
  }
  const auto pids = launched_pids();
  ASSERT_EQ(pids.size(), 1u);
  // Dropping the only reference to the state is what stops the single engine.
  state.reset();
  EXPECT_FALSE(process_alive(pids.front())) << "the one engine is held and stopped";
}

// A reconnect ends the first engine and launches a second, so the record holds two pids: the first
// dead and the second alive.
TEST_F(ConnectTest, ReconnectStopsTheEngineAndLaunchesAnother) {
  const auto state = make_state(dir, "http://127.0.0.1:8766");
  ASSERT_TRUE(connect_engine(*state).ok());
  const auto reconnected = reconnect_engine_job(*state);
  ASSERT_TRUE(reconnected.ok()) << reconnected.error();
  EXPECT_EQ(reconnected->engine_status, EngineStatus::Ready);
  const auto pids = launched_pids();
  ASSERT_EQ(pids.size(), 2u);
  EXPECT_FALSE(process_alive(pids.front()));
  EXPECT_TRUE(process_alive(pids.back()));
}

TEST_F(ConnectTest, AConnectDuringAStopLaunchesOnTheSamePortOnceTheOldEngineIsGone) {
  // The engine ignores SIGTERM, so the stop takes long enough for a connect to run while the old
  // engine still holds the port.
  ScopedEnv stubborn(EnvChanges{{"STAND_IN_IGNORE_SIGTERM", "1"}});
  const auto state = make_state(dir, "http://127.0.0.1:8766");
  ASSERT_TRUE(connect_engine(*state).ok());
  const pid_t first = launched_pids().front();

  auto stopping = std::async(std::launch::async, [&] { return stop_local_engine(*state); });
  // Once the status reads Stopped the stop is under way, and the connect starts while it still
  // runs.
  ASSERT_TRUE(wait_until([&] { return server_info(*state)->engine_status == EngineStatus::Stopped; }));
  const auto connected = connect_engine(*state);
  ASSERT_TRUE(stopping.get().ok());
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->api_base, "http://127.0.0.1:8766");
  const auto pids = launched_pids();
  // A second launch on 8766 shows the connect neither adopted the dying engine nor moved to
  // another port, but waited for the old one to go.
  ASSERT_EQ(pids.size(), 2u) << "the engine being stopped is not adopted";
  EXPECT_FALSE(process_alive(first));
  EXPECT_TRUE(process_alive(pids.back()));
}

// Three engines: one never listens, one listens, and one listens only after the first wait has
// failed. Only the engine that never answered is replaced by the second connect; the other two are
// reused.
TEST_F(ConnectTest, AConnectReplacesALaunchedEngineOnlyWhenItsWaitWentUnanswered) {
  struct Case {
    const char* name;
    EnvChanges engine;
    bool first_connects;
    bool replaced;
  };
  // The engine of a row that waits for this file listens only once the first wait has failed.
  const fs::path may_listen = dir / "engine-may-listen";
  const Case cases[] = {
      {"never answers", {{"STAND_IN_NEVER_LISTEN", "1"}}, false, true},
      {"answers", {}, true, false},
      {"answers only after the first wait ran out", {{"STAND_IN_LISTEN_WHEN", may_listen.string()}}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The launch record, log and release file are removed so that each row counts only its own
    // launches and stop lines.
    fs::remove(launched);
    fs::remove(connection_log());
    fs::remove(may_listen);
    ScopedEnv engine_env(c.engine);
    const auto state = make_state(dir, "http://127.0.0.1:8766");
    // Long enough for an engine that answers to start under its keeper on a loaded machine.
    const auto first = connect_engine(*state, std::chrono::seconds(3));
    ASSERT_EQ(first.ok(), c.first_connects);
    if (!c.first_connects) {
      ASSERT_NE(first.error().find("等待本地引擎超时"), std::string::npos) << first.error();
    }
    // Creating the file releases the third row's engine; the other rows ignore it.
    write_text(may_listen, "");
    if (!c.replaced) {
      // Rows whose engine stays must be listening before the retry, so that the 1 s retry tests
      // reuse rather than a start-up race.
      ASSERT_TRUE(wait_for_recorded(launched, "listening"));
    }

    const auto retried = connect_engine(*state, std::chrono::seconds(1));
    const auto pids = launched_pids();
    const auto messages = log_messages(connection_log());
    const auto stop_lines = std::count(messages.begin(), messages.end(),
                                       "stopping local engine: it did not answer the last connect");
    // The replacement also never listens, so the state holds the new process and stays Starting.
    if (c.replaced) {
      ASSERT_EQ(pids.size(), 2u);
      EXPECT_FALSE(process_alive(pids.front()));
      EXPECT_TRUE(process_alive(pids.back()));
      EXPECT_EQ(stop_lines, 1) << read_text(connection_log());
      auto fields = state->fields.lock(kRemoteStateLockPoisoned);
      ASSERT_TRUE((*fields)->engine_process.has_value());
      EXPECT_EQ((*fields)->engine_process->pid(), pids.back());
      EXPECT_EQ((*fields)->status, EngineStatus::Starting);
    } else {
      ASSERT_TRUE(retried.ok()) << retried.error();
      EXPECT_EQ(retried->api_base, "http://127.0.0.1:8766");
      ASSERT_EQ(pids.size(), 1u);
      EXPECT_TRUE(process_alive(pids.front()));
      EXPECT_EQ(stop_lines, 0);
    }
  }
}

TEST_F(ConnectTest, EngineTreeEndsWhenTheShellIsKilled) {
  // The helper connects on a short-lived thread, then idles; the engine must
  // outlive that thread but not the helper process, however the engine behaves.
  for (const auto& tree_case : engine_tree_cases(dir)) {
    SCOPED_TRACE(tree_case.name);
    fs::remove(launched);
    fs::remove(dir / "helper.out");
    fs::remove(dir / "sleeper.pid");
    ScopedEnv engine_env(tree_case.env);
    // The helper gets the test folder, its output goes to helper.out and its errors to helper.err,
    // so the wait below can watch for the "ready" line.
    sys::Command helper;
    helper.program = kConnectHelper;
    helper.args = {dir.path().string()};
    helper.stdin_spec = sys::Stdin::null();
    helper.stdout_spec = sys::Output::append_to((dir / "helper.out").string());
    helper.stderr_spec = sys::Output::append_to((dir / "helper.err").string());
    auto shell = sys::spawn(helper);
    ASSERT_TRUE(shell.ok()) << shell.error();
    // However the checks below end, the helper does not outlive the test.
    const std::unique_ptr<sys::Child, void (*)(sys::Child*)> reaper(&*shell, [](sys::Child* child) {
      (void)child->signal(SIGKILL);
      (void)child->wait();
    });
    ASSERT_TRUE(wait_until([&] { return !read_text(dir / "helper.out").empty(); }));
    ASSERT_EQ(read_text(dir / "helper.out"), "ready\n");
    const std::vector<pid_t> started = engine_tree_pids(tree_case, launched, dir);
    ASSERT_FALSE(started.empty()) << "the engine's processes did not all start";
    // The helper's only child must be the engine's keeper, since the connect thread already ended.
    const std::vector<pid_t> helper_children = children_of(shell->pid());
    ASSERT_EQ(helper_children.size(), 1u) << "the engine's keeper";
    const pid_t keeper = helper_children.front();
    EXPECT_TRUE(probe_http_status("http://127.0.0.1:8766/webui/bootstrap", true).ok());

    // SIGKILL gives the helper no chance to clean up, so only the keeper's own handling can end
    // the engine's processes.
    ASSERT_TRUE(shell->signal(SIGKILL).ok());
    (void)shell->wait();
    // The grace, and a second for the SIGKILL.
    const bool ended = wait_until([&] { return std::ranges::none_of(started, process_alive) && !process_alive(keeper); },
                                  std::chrono::seconds(3));
    // Survivors are listed for the failure message, and the keeper is checked on its own.
    const std::vector<pid_t> survivors = kill_survivors(started);
    const bool keeper_left = !kill_survivors({keeper}).empty();
    EXPECT_TRUE(ended) << "left after 3 s: " << ::testing::PrintToString(survivors)
                       << (keeper_left ? ", and the keeper" : "");
  }
}

// The launcher script starts the engine in the background and exits 0 at once, so the launched
// process is gone while the engine keeps running on its own.
TEST_F(ConnectTest, ALauncherThatStartsTheEngineInTheBackgroundConnectsAndSignsIn) {
  const fs::path launcher = dir / "launcher.sh";
  // The engine path is quoted so that a path with spaces still runs.
  write_text(launcher, "#!/bin/sh\n'" + kStandInEngine + "' </dev/null &\nexit 0\n");
  // owner_all includes execute, which the spawn needs.
  fs::permissions(launcher, fs::perms::owner_all);
  ScopedEnv launcher_env({{"HARLUNE_SIDECAR", launcher.string()}});
  const auto state = make_state(dir, "http://127.0.0.1:8766");

  const auto connected = connect_engine(*state);
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->engine_status, EngineStatus::Ready);
  // A PinnedRoute shows the connect still recognised the backgrounded engine's listener as its
  // own.
  const auto route = sign_in_route(*state, "http://127.0.0.1:8766");
  ASSERT_TRUE(route.ok()) << route.error();
  EXPECT_TRUE(std::holds_alternative<PinnedRoute>(*route)) << "the engine's own listener was refused the sign-in";

  // The engine's pid comes from its "listening" record, because the launched script has already
  // exited.
  const auto engine = wait_for_recorded(launched, "listening");
  ASSERT_TRUE(engine.has_value());
  ASSERT_TRUE(stop_local_engine(*state).ok());
  EXPECT_TRUE(wait_until([&] { return !process_alive((*engine)["pid"]); }, std::chrono::seconds(3)));
}

TEST_F(ConnectTest, ListenerOfAnotherUserGetsNoRequestAndCountsAsBusy) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a listener as another user needs root";
  // The stranger runs as nobody and records into a folder nobody may write.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path shared = dir / "stranger";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  // setpriv runs the listener as user nobody with group nogroup and no supplementary groups.
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  for (const char* host : {"127.0.0.1", "0.0.0.0", "::"}) {
    SCOPED_TRACE(host);
    fs::remove(launched);
    const fs::path record = shared / (std::string("record-") + host + ".jsonl");
    // It knows the real token, so a probe would be answered 200 and the stranger adopted.
    StandIn stranger({{"HARLUNE_SERVER_HOST", host},
                      {"HARLUNE_SERVER_PORT", "8766"},
                      {"HARLUNE_SERVER_DESKTOP_INSTANCE_TOKEN", kInstallationToken}},
                     record, as_nobody);
    ASSERT_TRUE(stranger.wait_listening());
    auto state = make_state(dir, "http://127.0.0.1:8766");

    const auto connected = connect_engine(*state);
    ASSERT_TRUE(connected.ok()) << connected.error();
    // The listener knows the real token, so any request at all could have led to adoption; the
    // record must stay empty.
    EXPECT_TRUE(recorded(record, "request").empty()) << read_text(record);
    EXPECT_EQ(connected->api_base, "http://127.0.0.1:8767");
    EXPECT_EQ(connected->python, "HARLUNE_SIDECAR");
    EXPECT_EQ(launched_pids().size(), 1u);
  }
}

// The port choice counts such a listener as busy, as the owner check does, which
// cannot tell it from one on [::] that takes IPv4 too.
TEST_F(ConnectTest, AnIpv6OnlyListenerOfAnotherUserMovesTheEngineToTheNextPort) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a listener as another user needs root";
  StrangersIpv6OnlyListener stranger(8766);
  ASSERT_TRUE(stranger.listening());
  // This bind succeeds, which shows IPv4 on 8766 is free, so the move to 8767 comes from the
  // connect's own owner check and not from a failed bind.
  ASSERT_TRUE(PortTaken(8766).taken()) << "an IPv4 listener would not be refused";
  auto state = make_state(dir, "http://127.0.0.1:8766");

  // The 20 s wait leaves room for the identity probe to the IPv6-only listener to fail before the
  // next port is tried.
  const auto connected = connect_engine(*state, std::chrono::seconds(20));
  ASSERT_TRUE(connected.ok()) << connected.error();
  EXPECT_EQ(connected->api_base, "http://127.0.0.1:8767");
  EXPECT_EQ(connected->engine_status, EngineStatus::Ready);
  EXPECT_EQ(launched_pids().size(), 1u);
}

// The held engine is bound at once but answers identity after 5 s and bootstrap after 4 s, so a
// second connect that judged it by its answer would see it as unresponsive.
TEST_F(ConnectTest, SecondConnectKeepsTheAddressOfAHeldEngineThatIsSlowToAnswer) {
  // Bound at once, yet slower to answer than the identity probe waits.
  ScopedEnv slow(EnvChanges{{"STAND_IN_IDENTITY_DELAY_MS", "5000"}, {"STAND_IN_BOOTSTRAP_DELAY_MS", "4000"}});
  auto state = make_state(dir, "http://127.0.0.1:8766");
  std::optional<Result<ServerInfo>> first;
  std::thread first_connect([&] { first.emplace(connect_engine(*state)); });
  const bool listening = wait_for_recorded(launched, "listening").has_value();
  // The second connect starts only once the engine listens, while the first is still waiting for
  // the bootstrap.
  const auto second = connect_engine(*state);
  first_connect.join();
  ASSERT_TRUE(listening);

  ASSERT_TRUE(first->ok()) << first->error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->api_base, "http://127.0.0.1:8766");
  // The address never changed, so server.json is not written.
  EXPECT_FALSE(fs::exists(dir / "data" / "server.json")) << read_text(dir / "data" / "server.json");
  EXPECT_EQ(launched_pids().size(), 1u);
  const auto messages = log_messages(connection_log());
  // Two lines for 8766 show that both connects chose that address and neither moved to another
  // port.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), "selected local gateway http://127.0.0.1:8766"), 2);
}

}  // namespace
}  // namespace harlune::remote
