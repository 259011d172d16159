// The web view's proxies from the environment: loopback always bypasses them.

#include "platform/web_proxy.hpp"

#include <gtest/gtest.h>

#include <map>

namespace harlune::platform {
namespace {

using Mode = WebProxySettings::Mode;

// Each case feeds the resolver a small map as its environment and checks the mode, both proxy URLs
// and, in Environment mode, the full ignore list.
TEST(WebProxySettings, TheEnvironmentsProxiesWithLoopbackAlwaysDirect) {
  // In Environment mode these three hosts head ignore_hosts, ahead of any no_proxy entries.
  const std::vector<std::string> loopback = {"localhost", "127.0.0.0/8", "::1"};
  struct Case {
    const char* what;
    std::map<std::string, std::string> env;
    Mode mode;
    std::string default_proxy;
    std::string https_proxy;
    std::vector<std::string> extra_ignored;  // after the loopback hosts
  };
  // With no non-empty proxy variable the mode stays Desktop, even when no_proxy is set; a
  // lower-case name wins over its upper-case twin unless its value is empty; no_proxy entries are
  // trimmed, empty ones dropped and ports kept.
  const Case cases[] = {
      {"no variable", {}, Mode::Desktop, "", "", {}},
      {"only no_proxy", {{"no_proxy", "example.com"}}, Mode::Desktop, "", "", {}},
      {"empty values", {{"http_proxy", ""}, {"https_proxy", ""}}, Mode::Desktop, "", "", {}},
      {"http_proxy", {{"http_proxy", "http://proxy:3128"}}, Mode::Environment, "http://proxy:3128", "", {}},
      {"upper case", {{"HTTP_PROXY", "http://upper:1"}, {"HTTPS_PROXY", "http://upper:2"}}, Mode::Environment,
       "http://upper:1", "http://upper:2", {}},
      {"lower case first", {{"http_proxy", "http://lower:1"}, {"HTTP_PROXY", "http://upper:1"}}, Mode::Environment,
       "http://lower:1", "", {}},
      {"an empty lower-case value", {{"http_proxy", ""}, {"HTTP_PROXY", "http://upper:1"}}, Mode::Environment,
       "http://upper:1", "", {}},
      {"https only", {{"https_proxy", "http://secure:3129"}}, Mode::Environment, "", "http://secure:3129", {}},
      {"no_proxy entries",
       {{"http_proxy", "http://proxy:3128"}, {"no_proxy", " .corp.example , 10.0.0.0/8,,gateway:8080 "}},
       Mode::Environment, "http://proxy:3128", "", {".corp.example", "10.0.0.0/8", "gateway:8080"}},
      {"NO_PROXY", {{"http_proxy", "http://proxy:3128"}, {"NO_PROXY", "intranet"}}, Mode::Environment,
       "http://proxy:3128", "", {"intranet"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Answers from the case's map, so an absent name reads as unset while a present empty value
    // reads as an empty string, which is how the empty-value cases differ from the missing ones.
    const auto settings = web_proxy_settings([&](const char* name) -> std::optional<std::string> {
      const auto found = c.env.find(name);
      return found == c.env.end() ? std::nullopt : std::optional<std::string>(found->second);
    });
    EXPECT_EQ(settings.mode, c.mode);
    EXPECT_EQ(settings.default_proxy, c.default_proxy);
    EXPECT_EQ(settings.https_proxy, c.https_proxy);
    // ignore_hosts is compared only in Environment mode; for Desktop mode the test makes no claim
    // about it.
    if (c.mode == Mode::Environment) {
      std::vector<std::string> ignored = loopback;
      ignored.insert(ignored.end(), c.extra_ignored.begin(), c.extra_ignored.end());
      EXPECT_EQ(settings.ignore_hosts, ignored);
    }
  }
}

}  // namespace
}  // namespace harlune::platform
