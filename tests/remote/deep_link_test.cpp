// harlune:// links: which ones focus the window or sign in, what is printed, and
// the sign-in exchange against a real stand-in gateway through real curl, on
// ports from the kernel's ephemeral range.

#include "remote/deep_link.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "remote/engine_launch.hpp"
#include "remote/probes.hpp"
#include "sys/net/host_addresses.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

// The uid of user nobody, whom the tests' strangers run as (setpriv --reuid=nobody).
std::string nobody_uid() {
  const passwd* nobody = ::getpwnam("nobody");
  return nobody == nullptr ? "no user nobody" : std::to_string(nobody->pw_uid);
}

// `text` with each "{name}" replaced by its value.
std::string filled(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [name, value] : values) {
    const std::string placeholder = "{" + name + "}";
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size())) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// What the window actions and the printer saw. Shared with sign-in threads,
// which are detached and may outlive the test that started them.
class Observed {
 public:
  void add_line(const std::string& line) {
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
  }
  void add_navigation(const std::string& url) {
    std::lock_guard lock(mutex_);
    navigations_.push_back(url);
  }
  void add_focus() {
    std::lock_guard lock(mutex_);
    ++focus_requests_;
  }

  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  std::vector<std::string> navigations() {
    std::lock_guard lock(mutex_);
    return navigations_;
  }
  int focus_requests() {
    std::lock_guard lock(mutex_);
    return focus_requests_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
  std::vector<std::string> navigations_;
  int focus_requests_ = 0;
};

// As the shell builds them; `navigate_result` is what queueing the navigation returns.
DeepLinkListenerData listener_for(const std::shared_ptr<Observed>& observed, std::shared_ptr<RemoteState> state,
                                  Result<void> navigate_result = {}) {
  DeepLinkWindowActions actions{
      .focus_main_window = [observed] { observed->add_focus(); },
      .navigate_main_window = [observed, navigate_result](std::string url) {
        observed->add_navigation(url);
        return navigate_result;
      }};
  return {actions, std::move(state), [observed](const std::string& line) { observed->add_line(line); }};
}

url::Url parsed(const std::string& text) {
  auto link = url::parse(text);
  if (!link) throw std::runtime_error("test link does not parse: " + text);
  return std::move(*link);
}

TEST(DeepLinkPaths, DoneAndCallbackTestsLookAtHostAndTrimmedPath) {
  struct Case {
    std::string link;
    bool done;
    bool callback;
  };
  const Case cases[] = {
      {"harlune://auth/done", true, false},
      {"harlune:///auth/done/", true, false},
      {"harlune://app/auth/done", true, false},
      {"harlune://auth//done//", true, false},
      {"harlune://x/notauth/done", true, false},  // a plain suffix, no separator needed
      {"harlune://auth/callback?code=a&state=b", false, true},
      {"harlune://x/auth/callback/?state=b&code=a", false, true},
      {"harlune://AUTH/done", false, false},  // the host of this scheme keeps its case
      {"harlune://auth/Done", false, false},
      {"harlune://auth/done/more", false, false},
      {"harlune://done", false, false},
      {"harlune://auth", false, false},
      {"harlune://settings", false, false},
  };
  for (const auto& c : cases) {
    const url::Url link = parsed(c.link);
    EXPECT_EQ(is_sign_in_done_link(link), c.done) << c.link;
    EXPECT_EQ(is_sign_in_callback_link(link), c.callback) << c.link;
  }
}

TEST(DeepLinkPaths, ActionDependsOnSchemePrefixAndDoneTest) {
  const std::pair<std::string, DeepLinkAction> cases[] = {
      {"harlune://auth/done", DeepLinkAction::FocusMainWindow},
      {"harlune:///auth/done/", DeepLinkAction::FocusMainWindow},
      {"harlune://app/auth/done?x=1", DeepLinkAction::FocusMainWindow},
      {"harlune://auth/callback?code=a&state=b", DeepLinkAction::CompleteSignIn},
      {"harlune://settings", DeepLinkAction::CompleteSignIn},
      {"harlune:auth/callback?code=a&state=b", DeepLinkAction::Nothing},
      {"harlune:auth/done", DeepLinkAction::Nothing},
      {"https://example.com/auth/done", DeepLinkAction::Nothing},
      {"harlunex://auth/done", DeepLinkAction::Nothing},
  };
  for (const auto& [link, action] : cases) EXPECT_EQ(deep_link_action(link), action) << link;
}

TEST(DeepLinkText, PercentEncodeComponentKeepsOnlyUnreservedBytes) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"a+b/c=", "a%2Bb%2Fc%3D"},
      {"\xC3\xA9", "%C3%A9"},
      {"-._~", "-._~"},
      {"AZaz09", "AZaz09"},
      {"/chat?x=1&y=2#top", "%2Fchat%3Fx%3D1%26y%3D2%23top"},
      {" %!*'", "%20%25%21%2A%27"},
      {std::string("\x00\x7F\xFF", 3), "%00%7F%FF"},
  };
  for (const auto& [text, encoded] : cases) EXPECT_EQ(percent_encode_component(text), encoded) << text;
}

TEST(DeepLinkText, PrintedUrlHidesPasswordQueryValuesAndFragment) {
  const std::pair<std::string, std::string> cases[] = {
      {"harlune://auth/callback?code=secret&state=s3cr3t",
       "harlune://auth/callback?code=redacted&state=redacted"},
      {"harlune://auth/callback?code=a=b&&flag&empty=", "harlune://auth/callback?code=redacted&&flag&empty=redacted"},
      {"harlune://auth/callback?code=a#t0ken", "harlune://auth/callback?code=redacted#redacted"},
      {"harlune://auth/callback?", "harlune://auth/callback?"},
      {"harlune://auth/done", "harlune://auth/done"},
      {"harlune:auth/callback?code=a", "harlune:auth/callback?code=redacted"},
      {"http://me:pa55@127.0.0.1:8766/p?q=1#access_token=x",
       "http://me:redacted@127.0.0.1:8766/p?q=redacted#redacted"},
      {"https://:pa55@gateway.example/", "https://:redacted@gateway.example/"},
      {"https://me@gateway.example/#", "https://me@gateway.example/#"},
      {"http://127.0.0.1:8766/#frag?not=query", "http://127.0.0.1:8766/#redacted"},
  };
  for (const auto& [link, printed] : cases) EXPECT_EQ(redact_url_secrets(parsed(link)), printed) << link;
}

TEST(Redaction, PrintedAddressHidesOnlyItsPassword) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://alice:pw@127.0.0.2:8000", "http://alice:redacted@127.0.0.2:8000"},
      {"http://alice:pw@127.0.0.2:8000/base/webui/bootstrap",
       "http://alice:redacted@127.0.0.2:8000/base/webui/bootstrap"},
      {"https://:p%40ss@gateway.example", "https://:redacted@gateway.example"},
      {"http://alice@127.0.0.1:8766", "http://alice@127.0.0.1:8766"},
      {"http://127.0.0.1:8766", "http://127.0.0.1:8766"},
      // Not in the parser's form: printed as the parser writes it.
      {"HTTP://alice:pw@LOCALHOST:80", "http://alice:redacted@localhost/"},
      {"not a url", "not a url"},
  };
  for (const auto& [address, printed] : cases) EXPECT_EQ(redact_address(address), printed) << address;
}

// Payloads that start no sign-in thread, so what they do is over when the call returns.
TEST(DeepLinkEvent, PayloadDecidesLinesAndFocus) {
  struct Case {
    std::string payload;
    std::vector<std::string> lines;
    int focus_requests;
  };
  const Case cases[] = {
      {"[]", {}, 0},
      {R"(["harlune://auth/done", "not a url"])", {}, 0},
      {R"(["harlune://auth/done", 5])", {}, 0},
      {R"("harlune://auth/done")", {}, 0},
      {R"({"url":"harlune://auth/done"})", {}, 0},
      {R"(["harlune://auth/done")", {}, 0},
      {R"(["/auth/done"])", {}, 0},
      {"\xEF\xBB\xBF[\"harlune://auth/done\"]", {}, 0},
      {" \n[ \"harlune://auth/done\" , \"harlune:///auth/done/\" ]\t",
       {"harlune-desktop: deep link harlune://auth/done", "harlune-desktop: deep link harlune:///auth/done/"},
       2},
      {R"(["HARLUNE://app/auth/done?session=s3cr3t"])",
       {"harlune-desktop: deep link harlune://app/auth/done?session=redacted"},
       1},
      {R"(["harlune:auth/callback?code=a&state=b", "https://example.com/auth/done?code=c"])",
       {"harlune-desktop: deep link harlune:auth/callback?code=redacted&state=redacted",
        "harlune-desktop: deep link https://example.com/auth/done?code=redacted"},
       0},
  };
  TempDir dir;
  for (const auto& c : cases) {
    auto observed = std::make_shared<Observed>();
    handle_deep_link_event(listener_for(observed, make_state(dir, "http://127.0.0.1:9")), c.payload);
    EXPECT_EQ(observed->lines(), c.lines) << c.payload;
    EXPECT_EQ(observed->focus_requests(), c.focus_requests) << c.payload;
    EXPECT_TRUE(observed->navigations().empty()) << c.payload;
  }
}

TEST(DeepLinkEvent, AHandOverKeepsItsFirst64LinksAndCountsTheRest) {
  Json links = Json::array();
  std::vector<std::string> expected{"harlune-desktop: deep links: kept the first 64 of 70, dropped 6"};
  for (int i = 0; i < 70; ++i) {
    links.push_back("harlune:n" + std::to_string(i));  // printed, nothing more
    if (i < 64) expected.push_back("harlune-desktop: deep link harlune:n" + std::to_string(i));
  }
  TempDir dir;
  auto observed = std::make_shared<Observed>();
  handle_deep_link_event(listener_for(observed, make_state(dir, "http://127.0.0.1:9")), links.dump());
  EXPECT_EQ(observed->lines(), expected);
}

TEST(DeepLinkExchange, CommandCarriesTheBodyOnStandardInput) {
  const std::string body = R"({"code":"c0de","state":"st4te"})";
  const sys::Command command = desktop_complete_command("http://127.0.0.1:1", PinnedRoute{}, body);
  EXPECT_EQ(command.program, "/usr/bin/curl");
  ASSERT_FALSE(command.args.empty());
  EXPECT_EQ(command.args.front(), "-q") << "curl must not read the user's .curlrc";
  EXPECT_EQ(command.stdin_spec.kind, sys::Stdin::Kind::Bytes);
  EXPECT_EQ(command.stdin_spec.bytes, body);
  for (const auto& arg : command.args) {
    EXPECT_EQ(arg.find("c0de"), std::string::npos) << arg;
    EXPECT_EQ(arg.find("st4te"), std::string::npos) << arg;
  }
  const auto data = std::find(command.args.begin(), command.args.end(), "--data-binary");
  ASSERT_NE(data, command.args.end());
  ASSERT_NE(data + 1, command.args.end());
  EXPECT_EQ(*(data + 1), "@-");
  EXPECT_EQ(command.args.back(), "http://127.0.0.1:1/auth/desktop/complete");
  for (const char* name : {"ALL_PROXY", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "http_proxy", "https_proxy"}) {
    EXPECT_NE(std::find(command.env_changes.begin(), command.env_changes.end(),
                        std::pair<std::string, std::optional<std::string>>(name, std::nullopt)),
              command.env_changes.end())
        << name;
  }
}

TEST(DeepLinkExchange, GatewayNotListeningGivesCurlsOwnError) {
  TempDir dir;
  // Not this machine, where a port nobody holds gets no POST at all: a TCP connect
  // to a multicast address fails at once.
  const auto state = make_state(dir, "http://224.0.0.1:" + std::to_string(unused_port()));
  const auto result = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("curl POST failed: curl: (7) ")) << result.error();
  EXPECT_TRUE(result.error().ends_with("\n")) << "curl's text is passed on untrimmed: " << result.error();
}

TEST(DeepLinkExchange, PoisonedStateLockEndsTheHandOff) {
  TempDir dir;
  const auto state = make_state(dir, "http://127.0.0.1:9");
  try {
    auto guard = state->fields.lock(kRemoteStateLockPoisoned);
    throw std::runtime_error("fails while holding the lock");
  } catch (const std::runtime_error&) {
  }
  auto observed = std::make_shared<Observed>();
  const DeepLinkListenerData listener = listener_for(observed, state);
  complete_desktop_oauth(listener.actions, "harlune://auth/callback?code=a&state=b", *state, listener.print_line);
  EXPECT_EQ(observed->lines(),
            std::vector<std::string>{std::string("harlune-desktop: oauth complete failed: ") + kRemoteStateLockPoisoned});
  EXPECT_TRUE(observed->navigations().empty());
}

// At a local address the code goes only to the gateway's own listener: the engine
// this shell launched there, or, with none launched, a listener of this user. A
// refusal names what it found there.
TEST(DeepLinkExchange, TheCodeGoesOnlyToTheGatewaysOwnListener) {
  using Argv = std::vector<std::string>;
  struct Case {
    const char* name;
    std::optional<EnvChanges> engine;    // the engine this shell launches at the address
    std::optional<Argv> server;          // another server there, started with this prefix
    std::optional<std::string> refused;  // nothing: posted; "{port}" and "{uid}" are the server's
  };
  TempDir dir;
  const fs::path never = dir / "never";  // the engine waiting for it never listens
  const Case cases[] = {
      {"the launched engine", EnvChanges{}, std::nullopt, std::nullopt},
      {"a server of this user, no engine launched", std::nullopt, Argv{}, std::nullopt},
      {"nothing listens", std::nullopt, std::nullopt, "nothing listens at 127.0.0.1:{port}"},
      {"a server of this user on the launched engine's port", EnvChanges{{"STAND_IN_LISTEN_WHEN", never.string()}},
       Argv{}, "127.0.0.1:{port} is held by a process outside the engine this shell launched (uid {uid})"},
      {"a server of another user", std::nullopt, Argv{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"},
       "127.0.0.1:{port} is held by another user (uid {uid})"},  // last: may skip
  };
  // Open to another user's server, whose record goes into a folder anyone may write.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path shared = dir / "server";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.server && !c.server->empty() && ::geteuid() != 0) {
      GTEST_SKIP() << "starting a server as another user needs root";
    }
    const std::string port = std::to_string(unused_port());
    const TempDir row;
    const auto state = make_state(row, "http://127.0.0.1:" + port);
    if (c.engine) {
      EnvChanges env = *c.engine;
      env.insert(env.end(), {{"HARLUNE_SIDECAR", kStandInEngine},
                             {"HARLUNE_HOME", (row / "home").string()},
                             {"STAND_IN_RECORD", (row / "engine.jsonl").string()}});
      ScopedEnv launch_env(env);
      ASSERT_TRUE(spawn_local_engine(*state).ok());
      ASSERT_TRUE(wait_for_recorded(row / "engine.jsonl", c.engine->empty() ? "listening" : "start"));
    }
    const fs::path server_record = shared / (port + ".jsonl");
    std::optional<StandIn> server;
    if (c.server) {
      server.emplace(EnvChanges{{"HARLUNE_SERVER_PORT", port}}, server_record, *c.server);
      ASSERT_TRUE(server->wait_listening());
    }

    auto observed = std::make_shared<Observed>();
    const DeepLinkListenerData listener = listener_for(observed, state);
    complete_desktop_oauth(listener.actions, "harlune://auth/callback?code=a&state=b", *state, listener.print_line);
    if (!c.refused) {
      EXPECT_TRUE(observed->lines().empty()) << ::testing::PrintToString(observed->lines());
      EXPECT_EQ(observed->navigations().size(), 1u);
    } else {
      const std::string server_uid = c.server && !c.server->empty() ? nobody_uid() : std::to_string(::geteuid());
      EXPECT_EQ(observed->lines(), std::vector<std::string>{"harlune-desktop: oauth complete failed: the sign-in code "
                                                            "was not sent: " +
                                                            filled(*c.refused, {{"port", port}, {"uid", server_uid}})});
      EXPECT_TRUE(observed->navigations().empty());
      EXPECT_TRUE(recorded(server_record, "request").empty()) << read_text(server_record);
    }
  }
}

// Every spelling of this machine gets the owner check of 127.0.0.1: a listener of
// another user gets no code, one of this user (no engine launched) gets it.
TEST(DeepLinkExchange, EverySpellingOfThisMachineGetsTheListenerCheck) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
  struct Spelling {
    std::string host;    // as typed
    std::string listen;  // where the server listens
  };
  std::vector<Spelling> spellings = {
      {"0.0.0.0", "0.0.0.0"},        {"0", "0.0.0.0"},          {"127.0.0.2", "0.0.0.0"},
      {"[::ffff:127.0.0.1]", "0.0.0.0"}, {"[::ffff:0.0.0.0]", "0.0.0.0"}, {"[::]", "::"},
      {"localhost.", "0.0.0.0"},     {"gateway.localhost", "0.0.0.0"},
  };
  for (const auto& address : sys::interface_addresses()) {
    if (!address.ipv6 && !sys::is_loopback(address)) {
      spellings.push_back({sys::ip_address_text(address), "0.0.0.0"});
      break;
    }
  }
  TempDir dir;
  // Open to another user's server, whose record goes into a folder anyone may write.
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path shared = dir / "server";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  const std::vector<std::string> as_nobody = {"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"};
  for (const bool stranger : {true, false}) {
    for (const auto& spelling : spellings) {
      SCOPED_TRACE(spelling.host + (stranger ? ", another user's server" : ", this user's server"));
      const std::string port = std::to_string(unused_port());
      const auto typed = url::parse("http://" + spelling.host + ":" + port + "/");
      ASSERT_TRUE(typed.ok());
      const std::string base = without_trailing_slashes(typed->href());  // as the address is stored
      const fs::path record = shared / (port + ".jsonl");
      StandIn server({{"HARLUNE_SERVER_HOST", spelling.listen}, {"HARLUNE_SERVER_PORT", port}}, record,
                     stranger ? as_nobody : std::vector<std::string>{});
      ASSERT_TRUE(server.wait_listening());
      const TempDir row;
      const auto state = make_state(row, base);

      const auto session = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
      if (stranger) {
        ASSERT_FALSE(session.ok());
        const std::string listener = spelling.listen == "::" ? "[::]" : spelling.listen;
        EXPECT_EQ(session.error(), "the sign-in code was not sent: " + listener + ":" + port +
                                       " is held by another user (uid " + nobody_uid() + ")");
        EXPECT_TRUE(recorded(record, "request").empty()) << read_text(record);
      } else {
        ASSERT_TRUE(session.ok()) << session.error();
        EXPECT_EQ(*session, base + "/auth/desktop/session?token=session-a&next=%2F");
        EXPECT_EQ(recorded(record, "request").size(), 1u) << read_text(record);
      }
    }
  }
}

// The web view looks the host up itself and cannot be held to an address, so the
// session address is given only while every address of the name is still the
// gateway's: a stranger who comes on another one during the exchange gets no session.
TEST(DeepLinkExchange, AStrangerWhoComesDuringTheExchangeGetsNoSession) {
  if (::geteuid() != 0) GTEST_SKIP() << "starting a server as another user needs root";
  TempDir dir;
  fs::permissions(dir.path(), fs::perms::others_exec, fs::perm_options::add);
  const fs::path shared = dir / "server";
  fs::create_directories(shared);
  fs::permissions(shared, fs::perms::all);
  const fs::path record = shared / "stranger.jsonl";

  // This user's gateway on 127.0.0.1 alone, answering by hand once the stranger listens on [::1].
  const std::uint16_t port = unused_port();
  const int gateway = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(gateway, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(gateway, 1), 0);
  std::optional<StandIn> stranger;
  bool stranger_listening = false;
  std::thread answering([&] {
    const int connection = ::accept4(gateway, nullptr, nullptr, SOCK_CLOEXEC);
    std::string request;
    char buffer[4096];
    for (ssize_t got; !request.ends_with("}") && (got = ::read(connection, buffer, sizeof buffer)) > 0;) {
      request.append(buffer, static_cast<std::size_t>(got));
    }
    stranger.emplace(EnvChanges{{"HARLUNE_SERVER_HOST", "::1"}, {"HARLUNE_SERVER_PORT", std::to_string(port)}},
                     record, std::vector<std::string>{"setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups"});
    stranger_listening = stranger->wait_listening();
    const std::string body = R"({"token":"t"})";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    (void)!::write(connection, reply.data(), reply.size());
    ::close(connection);
  });
  const TempDir row;
  const auto state = make_state(row, "http://localhost:" + std::to_string(port));
  const auto session = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
  answering.join();
  ::close(gateway);

  ASSERT_TRUE(stranger_listening);
  ASSERT_FALSE(session.ok()) << *session;
  EXPECT_EQ(session.error(), "the session was not opened: [::1]:" + std::to_string(port) +
                                 " is held by another user (uid " + nobody_uid() + ")");
  EXPECT_TRUE(recorded(record, "request").empty()) << read_text(record);
}

// One stand-in gateway per test; the state's address ends in two slashes, which
// must not reach the request path or the session address.
class DeepLinkGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    stand_in = std::make_unique<StandIn>(
        EnvChanges{{"HARLUNE_SERVER_HOST", "127.0.0.1"}, {"HARLUNE_SERVER_PORT", std::to_string(port)}}, record);
    ASSERT_TRUE(stand_in->wait_listening());
  }

  std::vector<Json> complete_requests() const {
    std::vector<Json> requests = recorded(record, "request");
    std::erase_if(requests, [](const Json& request) { return request.value("method", "") != "POST"; });
    return requests;
  }

  std::string session_address(const std::string& encoded_token) const {
    return base + "/auth/desktop/session?token=" + encoded_token + "&next=%2F";
  }

  TempDir dir;
  fs::path record = dir / "gateway-record.jsonl";
  std::uint16_t port = unused_port();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  std::shared_ptr<RemoteState> state = make_state(dir, base + "//");
  std::unique_ptr<StandIn> stand_in;
};

TEST_F(DeepLinkGatewayTest, QueryCodeAndStateReachTheGateway) {
  struct Case {
    std::string link;
    std::string body;          // as the gateway received it
    std::string encoded_token;  // the stand-in answers "session-<code>"
  };
  const Case cases[] = {
      {"harlune://auth/callback?code=a&state=b", R"({"code":"a","state":"b"})", "session-a"},
      {"harlune://x/auth/callback/?state=b&code=a", R"({"code":"a","state":"b"})", "session-a"},
      {"HARLUNE://auth/callback?code=a&state=b", R"({"code":"a","state":"b"})", "session-a"},
      {"harlune://auth/callback?code=a&code=c&state=b", R"({"code":"c","state":"b"})", "session-c"},
      {"harlune://auth/callback?code=a%2Bb&state=x+y", R"({"code":"a+b","state":"x y"})", "session-a%2Bb"},
      {"harlune://auth/callback?code=%22q%5C%C3%A9&&state=%FF", "{\"code\":\"\\\"q\\\\\xC3\xA9\",\"state\":\"\xEF\xBF\xBD\"}",
       "session-%22q%5C%C3%A9"},
  };
  for (const auto& c : cases) {
    const auto result = exchange_desktop_oauth(c.link, *state);
    ASSERT_TRUE(result.ok()) << c.link << ": " << result.error();
    EXPECT_EQ(*result, session_address(c.encoded_token)) << c.link;
    const auto requests = complete_requests();
    ASSERT_FALSE(requests.empty()) << c.link;
    EXPECT_EQ(requests.back()["path"], "/auth/desktop/complete") << c.link;
    EXPECT_EQ(requests.back()["body"], c.body) << c.link;
  }
  EXPECT_EQ(complete_requests().size(), std::size(cases)) << "one POST per link";
}

TEST_F(DeepLinkGatewayTest, LinkFailuresNameTheirCauseAndPostNothing) {
  const std::pair<std::string, std::string> cases[] = {
      {"harlune://settings", "unsupported deep link path: harlune://settings"},
      {"harlune://auth/done?code=a&state=b", "unsupported deep link path: harlune://auth/done?code=redacted&state=redacted"},
      {"https://example.com/auth/callback?code=a&state=b", "unexpected deep link scheme: https"},
      {"harlune://auth/callback", "deep link missing code/state"},
      {"harlune://auth/callback?code=&state=b", "deep link missing code/state"},
      {"harlune://auth/callback?code=a", "deep link missing code/state"},
      {"harlune://auth/callback?code=a&state=b&state=", "deep link missing code/state"},
      {"harlune://auth/callback?Code=a&state=b", "deep link missing code/state"},
      {"not a url", "invalid deep link: " + url::parse("not a url").error()},
  };
  for (const auto& [link, error] : cases) {
    const auto result = exchange_desktop_oauth(link, *state);
    ASSERT_FALSE(result.ok()) << link;
    EXPECT_EQ(result.error(), error) << link;
  }
  EXPECT_TRUE(complete_requests().empty());
}

TEST_F(DeepLinkGatewayTest, CompletedHandOffLogsAndNavigatesQuietly) {
  auto observed = std::make_shared<Observed>();
  // A navigation that cannot be queued is not reported either.
  const DeepLinkListenerData listener = listener_for(observed, state, fail("main thread gone"));
  complete_desktop_oauth(listener.actions, "harlune://auth/callback?code=a&state=b", *state, listener.print_line);
  EXPECT_EQ(observed->navigations(), std::vector<std::string>{session_address("session-a")});
  EXPECT_TRUE(observed->lines().empty());
  const std::string log = read_text(dir / "data" / "logs" / "connection.log");
  EXPECT_TRUE(log.ends_with("] desktop oauth complete → session handoff\n")) << log;
}

TEST_F(DeepLinkGatewayTest, FailedHandOffPrintsOneLineAndNavigatesNowhere) {
  auto observed = std::make_shared<Observed>();
  const DeepLinkListenerData listener = listener_for(observed, state);
  complete_desktop_oauth(listener.actions, "harlune://auth/callback?state=b", *state, listener.print_line);
  EXPECT_EQ(observed->lines(),
            std::vector<std::string>{"harlune-desktop: oauth complete failed: deep link missing code/state"});
  EXPECT_TRUE(observed->navigations().empty());
  EXPECT_FALSE(fs::exists(dir / "data" / "logs" / "connection.log"));
}

TEST_F(DeepLinkGatewayTest, CallbackLinksSignInAfterTheListenerReturns) {
  auto observed = std::make_shared<Observed>();
  handle_deep_link_event(listener_for(observed, state),
                         R"(["harlune://auth/callback?code=one&state=s", "harlune://auth/done",
                             "harlune://x/auth/callback/?state=s&code=two"])");
  // The listener's own lines are printed before it returns.
  EXPECT_EQ(observed->lines(), (std::vector<std::string>{
                                   "harlune-desktop: deep link harlune://auth/callback?code=redacted&state=redacted",
                                   "harlune-desktop: deep link harlune://auth/done",
                                   "harlune-desktop: deep link harlune://x/auth/callback/?state=redacted&code=redacted",
                               }));
  EXPECT_EQ(observed->focus_requests(), 1);
  ASSERT_TRUE(wait_until([&] { return observed->navigations().size() == 2; }));
  auto navigations = observed->navigations();
  std::sort(navigations.begin(), navigations.end());
  EXPECT_EQ(navigations, (std::vector<std::string>{session_address("session-one"), session_address("session-two")}));
  EXPECT_EQ(observed->lines().size(), 3u) << "the sign-ins print nothing when they succeed";
}

std::size_t thread_count() {
  std::size_t count = 0;
  for ([[maybe_unused]] const auto& task : fs::directory_iterator("/proc/self/task")) ++count;
  return count;
}

// Navigations held until the test lets each one go, as a slow main thread would.
class HeldNavigations {
 public:
  Result<void> navigate(const std::string& url) {
    std::unique_lock lock(mutex_);
    held_.insert(url);
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_.contains(url); });
    held_.erase(url);
    done_.push_back(url);
    changed_.notify_all();
    return {};
  }
  void release(const std::string& url) {
    std::lock_guard lock(mutex_);
    released_.insert(url);
    changed_.notify_all();
  }
  // Waits until exactly these are held and `done` have finished.
  bool wait_for(const std::set<std::string>& held, std::size_t done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(30), [&] { return held_ == held && done_.size() == done; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::set<std::string> held_;
  std::set<std::string> released_;
  std::vector<std::string> done_;
};

TEST_F(DeepLinkGatewayTest, SignInsShareFourThreadsInArrivalOrder) {
  constexpr int kLinks = 8;
  auto navigations = std::make_shared<HeldNavigations>();
  auto observed = std::make_shared<Observed>();
  DeepLinkListenerData listener = listener_for(observed, state);
  listener.actions.navigate_main_window = [navigations](std::string url) { return navigations->navigate(url); };
  Json links = Json::array();
  std::vector<std::string> sessions;
  for (int i = 0; i < kLinks; ++i) {
    links.push_back("harlune://auth/callback?code=c" + std::to_string(i) + "&state=s");
    sessions.push_back(session_address("session-c" + std::to_string(i)));
  }
  const std::size_t threads_before = thread_count();
  handle_deep_link_event(listener, links.dump());

  std::set<std::string> held(sessions.begin(), sessions.begin() + 4);
  ASSERT_TRUE(navigations->wait_for(held, 0)) << "the first four links are not the four running";
  EXPECT_LE(thread_count(), threads_before + 4) << "more than four sign-in threads";
  // Each thread that comes free takes the oldest waiting link.
  for (int next = 4; next < kLinks; ++next) {
    navigations->release(sessions[next - 4]);
    held.erase(sessions[next - 4]);
    held.insert(sessions[next]);
    ASSERT_TRUE(navigations->wait_for(held, next - 3)) << "link " << next << " did not come next";
  }
  for (const auto& session : sessions) navigations->release(session);
  ASSERT_TRUE(navigations->wait_for({}, kLinks));
  EXPECT_TRUE(wait_until([&] { return thread_count() <= threads_before; })) << "idle sign-in threads stay";
  EXPECT_EQ(complete_requests().size(), static_cast<std::size_t>(kLinks));
}

// The app was started by the link: the engine is not up yet, and the address
// the connect will choose is not known.
TEST_F(DeepLinkGatewayTest, ALinkDuringAConnectWaitsAndGoesToItsAddress) {
  TempDir early;
  auto observed = std::make_shared<Observed>();
  const auto connecting = make_state(early, "http://127.0.0.1:" + std::to_string(unused_port()));
  auto connect = connecting->connects->begin();
  handle_deep_link_event(listener_for(observed, connecting),
                         R"(["harlune://auth/callback?code=a&state=b", "harlune://auth/callback?state=b"])");
  // A link that cannot sign in fails at once, without waiting.
  ASSERT_TRUE(wait_until([&] { return observed->lines().size() == 3; })) << ::testing::PrintToString(observed->lines());
  EXPECT_EQ(observed->lines()[2], "harlune-desktop: oauth complete failed: deep link missing code/state");

  (*connecting->fields.lock(kRemoteStateLockPoisoned))->api_base = base;  // the address the connect chose
  connect.finish();
  ASSERT_TRUE(wait_until([&] { return !observed->navigations().empty(); }))
      << ::testing::PrintToString(observed->lines());
  EXPECT_EQ(observed->navigations(), std::vector<std::string>{session_address("session-a")});
  EXPECT_EQ(observed->lines().size(), 3u);
  EXPECT_EQ(complete_requests().size(), 1u);
}

// The reply is read up to 1 MiB: one byte more fails the exchange, as an unreadable reply does.
TEST(DeepLinkExchange, AReplyLongerThanOneMebibyteFailsTheExchange) {
  const std::size_t reply_json = to_json_text(Json{{"token", "session-a"}, {"next_url", "/"}}).size();
  const std::pair<std::size_t, bool> cases[] = {
      {kMaxCompleteReplyBytes - reply_json, true},
      {kMaxCompleteReplyBytes - reply_json + 1, false},
  };
  for (const auto& [padding, ok] : cases) {
    TempDir dir;
    const std::string port = std::to_string(unused_port());
    StandIn gateway({{"HARLUNE_SERVER_PORT", port}, {"STAND_IN_COMPLETE_PADDING", std::to_string(padding)}},
                    dir / "gateway.jsonl");
    ASSERT_TRUE(gateway.wait_listening());
    const auto state = make_state(dir, "http://127.0.0.1:" + port);
    const auto result = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
    ASSERT_EQ(result.ok(), ok) << padding << ": " << (result.ok() ? *result : result.error());
    if (!ok) {
      EXPECT_EQ(result.error(), "desktop complete reply is larger than 1 MiB");
    }
  }
}

TEST(DeepLinkConnectActivity, AFailedConnectEndsTheWaitingSignInWithItsError) {
  TempDir dir;
  auto observed = std::make_shared<Observed>();
  const auto state = make_state(dir, "http://127.0.0.1:9");
  auto connect = state->connects->begin();
  handle_deep_link_event(listener_for(observed, state), R"(["harlune://auth/callback?code=a&state=b"])");
  connect.finish(std::string("本地网关端口 8766-8799 均不可用"));
  ASSERT_TRUE(wait_until([&] { return observed->lines().size() == 2; }));
  EXPECT_EQ(observed->lines()[1],
            "harlune-desktop: oauth complete failed: connect failed: 本地网关端口 8766-8799 均不可用");
  EXPECT_TRUE(observed->navigations().empty());
}

TEST_F(DeepLinkGatewayTest, ExceptionOnSignInThreadBecomesALine) {
  auto observed = std::make_shared<Observed>();
  DeepLinkListenerData listener = listener_for(observed, state);
  listener.actions.navigate_main_window = [](std::string) -> Result<void> {
    throw std::runtime_error("window layer threw");
  };
  handle_deep_link_event(listener, R"(["harlune://auth/callback?code=a&state=b"])");
  ASSERT_TRUE(wait_until([&] { return observed->lines().size() == 2; }));
  EXPECT_EQ(observed->lines()[1], "harlune-desktop: oauth complete failed: window layer threw");
}

// The gateway's reply decides the session address; its HTTP status does not.
TEST(DeepLinkReply, ReplyDecidesTheSessionAddress) {
  struct Case {
    std::string reply;
    int status;
    std::string expected;  // the address after the base, or the failure text
    bool ok;
  };
  const Case cases[] = {
      {R"({"token":"","next_url":5})", 200, "/auth/desktop/session?token=&next=%2F", true},
      {R"({"token":"a+b/c=","next_url":"/chat?x=é"})", 200,
       "/auth/desktop/session?token=a%2Bb%2Fc%3D&next=%2Fchat%3Fx%3D%C3%A9", true},
      {" \n{\"token\":\"t\",\"extra\":[1]}\n ", 200, "/auth/desktop/session?token=t&next=%2F", true},
      {R"({"token":"t","next_url":null})", 500, "/auth/desktop/session?token=t&next=%2F", true},
      {R"({"next_url":"/"})", 200, "desktop complete missing token", false},
      {R"({"token":5})", 200, "desktop complete missing token", false},
      {R"(["token"])", 200, "desktop complete missing token", false},
      {R"("token")", 200, "desktop complete missing token", false},
      {"\xEF\xBB\xBF{\"token\":\"t\"}", 200,
       "invalid complete JSON: a byte-order mark is not JSON white space; body=\xEF\xBB\xBF{\"token\":\"redacted\"}",
       false},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::uint16_t port = unused_port();
    StandIn stand_in({{"HARLUNE_SERVER_PORT", std::to_string(port)},
                      {"STAND_IN_COMPLETE_BODY", c.reply},
                      {"STAND_IN_COMPLETE_STATUS", std::to_string(c.status)}},
                     dir / "record.jsonl");
    ASSERT_TRUE(stand_in.wait_listening());
    const std::string base = "http://127.0.0.1:" + std::to_string(port);
    const auto result = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *make_state(dir, base));
    ASSERT_EQ(result.ok(), c.ok) << c.reply << ": " << (result.ok() ? *result : result.error());
    EXPECT_EQ(c.ok ? *result : result.error(), c.ok ? base + c.expected : c.expected) << c.reply;
  }
}

TEST(DeepLinkReply, AnswerThatIsNotJsonIsQuotedUntrimmed) {
  TempDir dir;
  const std::uint16_t port = unused_port();
  const std::string answer = "  <html>Bad Gateway</html>\n";
  StandIn stand_in({{"HARLUNE_SERVER_PORT", std::to_string(port)}, {"STAND_IN_COMPLETE_BODY", answer}},
                   dir / "record.jsonl");
  ASSERT_TRUE(stand_in.wait_listening());
  const auto state = make_state(dir, "http://127.0.0.1:" + std::to_string(port));
  const auto result = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("invalid complete JSON: ")) << result.error();
  EXPECT_TRUE(result.error().ends_with("; body=  <html>Bad Gateway</html>\\n")) << result.error();
  EXPECT_GT(result.error().size(), std::string("invalid complete JSON: ; body=").size() + answer.size())
      << "the parser's error text is missing: " << result.error();
}

// A malformed reply is quoted without its token: neither the body nor the parser's
// error (which quotes what it read last) shows it.
TEST(DeepLinkReply, AMalformedReplyIsQuotedWithoutItsToken) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"token":"s3cret","next_url":"/"} trailing)", R"({"token":"redacted","next_url":"/"} trailing)"},
      {R"({"token":"s3cret)", R"({"token":"redacted)"},
      {"{\"token\":\"s3c\nret\"}", R"({"token":"redacted"})"},
  };
  for (const auto& [reply, quoted] : cases) {
    TempDir dir;
    const std::uint16_t port = unused_port();
    StandIn stand_in({{"HARLUNE_SERVER_PORT", std::to_string(port)}, {"STAND_IN_COMPLETE_BODY", reply}},
                     dir / "record.jsonl");
    ASSERT_TRUE(stand_in.wait_listening());
    const auto state = make_state(dir, "http://127.0.0.1:" + std::to_string(port));
    const auto result = exchange_desktop_oauth("harlune://auth/callback?code=a&state=b", *state);
    ASSERT_FALSE(result.ok()) << reply;
    EXPECT_TRUE(result.error().starts_with("invalid complete JSON: ")) << result.error();
    EXPECT_TRUE(result.error().ends_with("; body=" + quoted)) << result.error();
    EXPECT_EQ(result.error().find("s3c"), std::string::npos) << result.error();
  }
}

}  // namespace
}  // namespace harlune::remote
