// The pieces of start-up that need no event loop: the configuration thread, the
// configuration's access rule as the platform receives it, and the instance token.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include <any>
#include <regex>
#include <set>

#include "config/builtin_value.hpp"
#include "config/command_access.hpp"
#include "recording_core.hpp"
#include "shell/config_adapter.hpp"
#include "shell/instance_token.hpp"
#include "shell/startup.hpp"

namespace harlune {
namespace {

// Written by build_noting_the_stack on the thread that build_config_on_big_stack runs it on. It
// stays 0 if pthread_getattr_np fails, and the 8 MiB expectation then fails.
std::size_t config_thread_stack = 0;

// Given to build_config_on_big_stack as the builder. It records the size of its own thread's
// stack, then builds the real configuration through context_generation_thread, so the caller still
// gets a usable result.
config::BuiltinAppConfig build_noting_the_stack(EmbeddedAssetTable assets) {
  pthread_attr_t attributes;
  // pthread_getattr_np on the running thread reports its actual stack size. The attributes are
  // destroyed only when they were filled.
  if (pthread_getattr_np(pthread_self(), &attributes) == 0) {
    pthread_attr_getstacksize(&attributes, &config_thread_stack);
    pthread_attr_destroy(&attributes);
  }
  return context_generation_thread(std::move(assets));
}

// A builder that always throws a BuiltinConfigError, used to see how build_config_on_big_stack
// handles a failed build.
config::BuiltinAppConfig build_failing(EmbeddedAssetTable) {
  throw config::BuiltinConfigError("built-in version text does not parse: 1.0.x");
}

TEST(ConfigThread, BuildsOnAnEightMebibyteStack) {
  const config::BuiltinAppConfig built = build_config_on_big_stack(build_noting_the_stack);
  // 8u * 1024u * 1024u is 8,388,608 bytes, and a larger stack passes too.
  EXPECT_GE(config_thread_stack, 8u * 1024u * 1024u);
  // Checking a field of the result shows that the builder's return value reaches the caller of
  // build_config_on_big_stack.
  EXPECT_EQ(built.identity.identifier, "me.vostrel.harlune.desktop");
}

TEST(ConfigThreadDeathTest, AFailedBuildEndsTheProcessWith101AndOneLine) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // safe whatever threads the process runs
  // The ^ and $ anchors require the whole of stderr to be that one line: a prefix, the exception's
  // message and a newline. The exit code must be 101.
  EXPECT_EXIT(build_config_on_big_stack(build_failing), ::testing::ExitedWithCode(101),
              "^harlune-desktop: the generated application context failed during its creation: "
              "built-in version text does not parse: 1.0.x\n$");
}

TEST(ConfigAdapter, AccessFollowsTheCallingFrameAndRefusesUnreadableOrigins) {
  const auto settings = app_settings_from_config(
      std::make_shared<const config::BuiltinAppConfig>(config::build_builtin_config(make_embedded_asset_table())));
  // One row of the table: the window label, the page origin given to the check, and whether the
  // call is expected through.
  struct Case {
    const char* window;
    platform::PageOrigin origin;
    bool admitted;
  };
  const Case cases[] = {
      {"main", {true, "harlune-app://localhost/index.html"}, true},
      {"main", {false, "http://127.0.0.1:8766/"}, true},
      {"main", {false, "http://192.168.1.5:8766/"}, false},
      {"main", {false, "http://[::1"}, false},
      {"main", {false, ""}, false},
      {"other", {true, "harlune-app://localhost/index.html"}, false},
  };
  for (const auto& c : cases) {
    // The window label is passed twice, and a result holding a value means the command was
    // admitted.
    EXPECT_EQ(settings.access_check("get_server_info", c.window, c.window, c.origin).has_value(), c.admitted)
        << c.window << " " << c.origin.url;
  }
  // The platform's channel-data fetch passes even where the page's address does not parse.
  EXPECT_TRUE(settings.access_check(config::CHANNEL_DATA_FETCH_COMMAND, "main", "main", {false, "http://[::1"}));
  // An https address may be opened, while a file: address is refused.
  EXPECT_TRUE(settings.opener_url_allowed("https://example.com/"));
  EXPECT_FALSE(settings.opener_url_allowed("file:///etc/passwd"));
  EXPECT_EQ(settings.package.version, "1.0.20");
  EXPECT_EQ(settings.deep_link_schemes, std::vector<std::string>{"harlune"});
  ASSERT_TRUE(settings.default_window_icon);
  // 32 * 32 * 4 is 4096 bytes, four bytes per pixel of a 32 by 32 icon.
  EXPECT_EQ(settings.default_window_icon->rgba.size(), 32u * 32u * 4u);
  EXPECT_TRUE(settings.asset_lookup("/index.html").has_value());
}

// A listening socket of this process on 127.0.0.1, or -1.
int listen_on_loopback() {
  // Port 0 is left in the zeroed address, so bind picks a free port. SOCK_CLOEXEC keeps the
  // descriptor out of any child process.
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The page address of that socket's port.
std::string loopback_page_of(int listener) {
  sockaddr_in address{};
  socklen_t length = sizeof(address);
  // getsockname reads the port that bind chose, and "" is returned if that fails.
  if (::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) return "";
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/";
}

TEST(ConfigAdapter, AnAcceptedInvokeGoesOnWithItsMatchingEntries) {
  const auto config =
      std::make_shared<const config::BuiltinAppConfig>(config::build_builtin_config(make_embedded_asset_table()));
  // Collects the access entries of each call that the core lets through to the handler.
  std::vector<MatchedGrants> seen;
  auto core = std::make_shared<testing::RecordingCore>(app_settings_from_config(config),
                                                       [&seen](platform::Invocation& call) {
                                                         // std::any_cast throws std::bad_any_cast if the
                                                         // entries hold some other type than MatchedGrants.
                                                         seen.push_back(std::any_cast<MatchedGrants>(call.access_entries()));
                                                         // Resolving the call answers it, so the responder
                                                         // gets a reply.
                                                         call.resolve("null");
                                                         return true;
                                                       });
  testing::Answers answers;
  core->handle_invoke("main", "get_server_info", Json::object(), "harlune-app://localhost/index.html",
                      answers.responder("get_server_info"));
  const int listener = listen_on_loopback();  // a loopback page is admitted only from our own port
  ASSERT_GE(listener, 0);
  const std::string page = loopback_page_of(listener);
  // Tells the core that window "main" now shows this page, so its origin is judged against the
  // listener that holds the port.
  core->page_replaced("main", page);
  core->handle_invoke("main", "get_server_info", Json::object(), page, answers.responder("get_server_info"));
  ::close(listener);
  // The expectations compare pointers, so the matched entries must be the configuration's own
  // objects, at index 0 and 1.
  const auto& grants = config->capability.allowed_commands.at("get_server_info");
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0], MatchedGrants{&grants[0]}) << "the boot page: the Local entry";
  EXPECT_EQ(seen[1], MatchedGrants{&grants[1]}) << "a loopback page: the entry of http://127.0.0.1:*";
}

TEST(ConfigAdapter, ALoopbackPageMeetsTheRuleOnlyIfItsLoadCameFromOurListener) {
  const auto config =
      std::make_shared<const config::BuiltinAppConfig>(config::build_builtin_config(make_embedded_asset_table()));
  auto core = std::make_shared<testing::RecordingCore>(app_settings_from_config(config),
                                                       [](platform::Invocation& call) {
                                                         call.resolve("null");
                                                         return true;
                                                       });
  std::vector<platform::Reply> replies;
  // Sends one call from the given address and returns the newest reply, or a default Reply if none
  // has come.
  const auto invoke = [&](const std::string& url) {
    core->handle_invoke("main", "get_server_info", Json::object(), url,
                        platform::Responder("get_server_info", [&](platform::Reply reply) { replies.push_back(reply); }));
    return replies.empty() ? platform::Reply{} : replies.back();
  };
  const int listener = listen_on_loopback();
  ASSERT_GE(listener, 0);
  const std::string page = loopback_page_of(listener);

  core->page_replaced("main", page);
  EXPECT_TRUE(invoke(page).ok) << "served by our own listener";
  EXPECT_FALSE(invoke("http://127.0.0.1:1/").ok) << "a caller from another loopback port than the document's";
  ::close(listener);
  // The listener is gone, yet the page is still admitted, because its standing was fixed when the
  // page was replaced.
  EXPECT_TRUE(invoke(page).ok) << "the document keeps what its load found";

  core->page_replaced("main", page);  // a new document from a port nobody of ours holds
  const auto refused = invoke(page);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.text, "Command get_server_info not allowed by the access rule");

  // Switching back to the app page restores access without any listener.
  core->page_replaced("main", "harlune-app://localhost/index.html");
  EXPECT_TRUE(invoke("harlune-app://localhost/index.html").ok);
}

TEST(InstanceToken, IsALowerCaseVersion4Uuid) {
  // The version digit must be 4 and the variant digit 8, 9, a or b, with no upper-case hex
  // anywhere.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 8; ++i) {
    auto token = new_instance_token();
    ASSERT_TRUE(token.ok()) << token.error();
    EXPECT_TRUE(std::regex_match(*token, uuid_v4)) << *token;
    seen.insert(*token);
  }
  // Eight distinct entries in the set means none of the eight tokens repeated.
  EXPECT_EQ(seen.size(), 8u);
}

}  // namespace
}  // namespace harlune
