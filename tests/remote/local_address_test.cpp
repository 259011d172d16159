// Which addresses a secret-bearing request may go to, with a made-up owner rule:
// every spelling of this machine is judged, and curl is held to what was judged.

#include "remote/local_address.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "url/url.hpp"

namespace harlune::remote {
namespace {

using sys::ListenerOwner;

// Each case gives a base, what the stub judge reports for each address, and either the curl
// arguments expected or nullopt for a refusal. The cases show the rule: every address of this
// machine that the base can reach is judged. Any stranger refuses the route, and so does a base
// where nothing answers at all. Addresses judged Nobody are left out of the pin, as with
// localhost. where only ::1 is listed. A public address is kept with no arguments.
TEST(RouteForSecret, EveryAddressOfThisMachineIsJudgedAndCurlIsHeldToTheKeptOnes) {
  struct Case {
    const char* base;
    std::map<std::string, ListenerOwner> owners;  // by address; any other: Nobody
    std::optional<std::vector<std::string>> curl_args;  // nothing: refused
  };
  constexpr uid_t kStranger = 4242;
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
    // The judge gets each candidate address with the port; its finding stands in for reading the
    // kernel's socket tables.
    const auto route = route_for_secret(c.base, [&](const sys::IpAddress& address, std::uint16_t port) {
      EXPECT_EQ(port, url::parse(c.base)->port_or_known_default().value());
      const auto found = c.owners.find(sys::ip_address_text(sys::connection_destination(address)));
      if (found == c.owners.end()) return sys::OwnerFinding{};
      // An owner that is not a stranger comes back without a listener, as the real judge does for
      // Ours.
      if (found->second != stranger) return sys::OwnerFinding{found->second, std::nullopt};
      // A stranger's finding carries a listener with uid kStranger, which the refusal must pass on
      // unchanged.
      return sys::OwnerFinding{
          stranger, sys::TcpListener{.ipv6 = address.ipv6, .address = address.bytes, .port = port, .owner = kStranger}};
    });
    // A refusal is a successful result holding RouteRefusal, not an error; errors are kept for bad
    // bases.
    ASSERT_TRUE(route.ok()) << route.error();
    const auto* pinned = std::get_if<PinnedRoute>(&*route);
    // A pinned route appears exactly when the case expects curl arguments, and a refusal exactly
    // when it expects none.
    ASSERT_EQ(pinned != nullptr, c.curl_args.has_value());
    if (pinned) {
      EXPECT_EQ(pinned->curl_args, *c.curl_args);
      continue;
    }
    // The refusal names the gateway, and the stranger found if there was one.
    const auto& refusal = std::get<RouteRefusal>(*route);
    const auto parsed = url::parse(c.base);
    EXPECT_EQ(refusal.gateway,
              std::string(parsed->host()) + ":" + std::to_string(*parsed->port_or_known_default()));
    // Only cases with a stranger listed expect one in the refusal; the case with an empty map is
    // refused with no listener named.
    const bool any_stranger =
        std::any_of(c.owners.begin(), c.owners.end(), [&](const auto& owner) { return owner.second == stranger; });
    ASSERT_EQ(refusal.stranger.has_value(), any_stranger);
    if (refusal.stranger) {
      EXPECT_EQ(refusal.stranger->owner, kStranger);
    }
  }
}

// Each base fails before any address is judged, so the judge records a failure if it is ever
// called.
TEST(RouteForSecret, AnAddressThatIsNotHttpFails) {
  const auto never = [](const sys::IpAddress&, std::uint16_t) {
    ADD_FAILURE() << "judged";
    return sys::OwnerFinding{ListenerOwner::Ours, std::nullopt};
  };
  EXPECT_EQ(route_for_secret("not a url", never).error(), "invalid api_base: " + url::parse("not a url").error());
  EXPECT_EQ(route_for_secret("mailto:someone", never).error(), "api_base missing host");
  EXPECT_EQ(route_for_secret("file:///tmp", never).error(), "api_base must be http or https");
  // A name under .invalid never resolves, so the lookup itself fails; only the prefix is checked
  // because the resolver's message varies.
  const auto unknown_name = route_for_secret("http://no-such-host.invalid:8766", never);
  ASSERT_FALSE(unknown_name.ok());
  EXPECT_TRUE(unknown_name.error().starts_with("cannot look up no-such-host.invalid: ")) << unknown_name.error();
}

}  // namespace
}  // namespace harlune::remote
