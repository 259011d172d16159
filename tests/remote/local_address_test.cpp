// Which addresses a secret-bearing request may go to, with a made-up owner rule:
// every spelling of this machine is judged, and curl is held to what was judged.

#include "remote/local_address.hpp"

#include <gtest/gtest.h>

#include <map>

#include "url/url.hpp"

namespace harlune::remote {
namespace {

using sys::ListenerOwner;

TEST(RouteForSecret, EveryAddressOfThisMachineIsJudgedAndCurlIsHeldToTheKeptOnes) {
  struct Case {
    const char* base;
    std::map<std::string, ListenerOwner> owners;  // by address; any other: Nobody
    std::optional<std::vector<std::string>> curl_args;  // nothing: refused
  };
  const auto ours = ListenerOwner::Ours;
  const auto stranger = ListenerOwner::Stranger;
  const Case cases[] = {
      {"http://127.0.0.1:8766", {{"127.0.0.1", ours}}, std::vector<std::string>{}},
      {"http://127.0.0.1:8766", {{"127.0.0.1", stranger}}, std::nullopt},
      {"http://127.0.0.1:8766", {}, std::nullopt},
      {"http://127.0.0.2:8766", {{"127.0.0.2", stranger}}, std::nullopt},
      {"http://0.0.0.0:8766", {{"127.0.0.1", stranger}}, std::nullopt},
      {"http://0.0.0.0:8766", {{"127.0.0.1", ours}}, std::vector<std::string>{}},
      {"http://[::]:8766", {{"::1", stranger}}, std::nullopt},
      {"http://[::ffff:7f00:1]:8766", {{"127.0.0.1", stranger}}, std::nullopt},
      {"http://[::ffff:0.0.0.0]:8766", {{"127.0.0.1", stranger}}, std::nullopt},
      {"https://127.0.0.3/base", {{"127.0.0.3", stranger}}, std::nullopt},
      {"http://localhost:8766", {{"127.0.0.1", ours}}, std::vector<std::string>{"--resolve", "localhost:8766:127.0.0.1"}},
      {"http://localhost:8766", {{"127.0.0.1", ours}, {"::1", ours}},
       std::vector<std::string>{"--resolve", "localhost:8766:127.0.0.1,[::1]"}},
      {"http://localhost:8766", {{"127.0.0.1", ours}, {"::1", stranger}}, std::nullopt},
      {"http://localhost.:8766", {{"::1", ours}}, std::vector<std::string>{"--resolve", "localhost.:8766:[::1]"}},
      {"http://gateway.localhost:8766", {{"127.0.0.1", stranger}}, std::nullopt},
      // Not this machine: nothing to judge, the address is kept.
      {"http://203.0.113.9:8766", {}, std::vector<std::string>{}},
      {"https://203.0.113.9/prefix", {}, std::vector<std::string>{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    const auto route = route_for_secret(c.base, [&](const sys::IpAddress& address, std::uint16_t port) {
      EXPECT_EQ(port, url::parse(c.base)->port_or_known_default().value());
      const auto found = c.owners.find(sys::ip_address_text(sys::connection_destination(address)));
      return found == c.owners.end() ? ListenerOwner::Nobody : found->second;
    });
    ASSERT_TRUE(route.ok()) << route.error();
    ASSERT_EQ(route->has_value(), c.curl_args.has_value());
    if (*route) {
      EXPECT_EQ((*route)->curl_args, *c.curl_args);
    }
  }
}

TEST(RouteForSecret, AnAddressThatIsNotHttpFails) {
  const auto never = [](const sys::IpAddress&, std::uint16_t) -> ListenerOwner {
    ADD_FAILURE() << "judged";
    return ListenerOwner::Ours;
  };
  EXPECT_EQ(route_for_secret("not a url", never).error(), "invalid api_base: " + url::parse("not a url").error());
  EXPECT_EQ(route_for_secret("mailto:someone", never).error(), "api_base missing host");
  EXPECT_EQ(route_for_secret("file:///tmp", never).error(), "api_base must be http or https");
  const auto unknown_name = route_for_secret("http://no-such-host.invalid:8766", never);
  ASSERT_FALSE(unknown_name.ok());
  EXPECT_TRUE(unknown_name.error().starts_with("cannot look up no-such-host.invalid: ")) << unknown_name.error();
}

}  // namespace
}  // namespace harlune::remote
