// Addresses that curl and our URL parser could read as different hosts: what
// normalize_api_base keeps goes, through the real curl, to the listener our
// parser names. Two stand-in gateways listen on 127.0.0.1 and 127.0.0.2.

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "remote/probes.hpp"
#include "remote_test_support.hpp"
#include "shell/api_base.hpp"
#include "sys/process/process.hpp"
#include "url/url.hpp"

namespace harlune {
namespace {

using namespace remote::testing;

struct Listener {
  std::string address;  // host:port
  fs::path record;
};

TEST(ApiBaseThroughCurl, TheRequestReachesTheHostOurParserNames) {
  TempDir dir;
  const std::string port_a = std::to_string(unused_port());
  const std::string port_b = std::to_string(unused_port());
  const Listener a{"127.0.0.1:" + port_a, dir / "a.jsonl"};
  const Listener b{"127.0.0.2:" + port_b, dir / "b.jsonl"};
  StandIn gateway_a({{"HARLUNE_SERVER_HOST", "127.0.0.1"}, {"HARLUNE_SERVER_PORT", port_a}}, a.record);
  StandIn gateway_b({{"HARLUNE_SERVER_HOST", "127.0.0.2"}, {"HARLUNE_SERVER_PORT", port_b}}, b.record);
  ASSERT_TRUE(gateway_a.wait_listening());
  ASSERT_TRUE(gateway_b.wait_listening());

  struct Case {
    std::string input;
    const Listener* reached;
    std::string path;           // as the listener received it
    std::optional<std::string> authorization;  // the Authorization header, when the case looks at it
  };
  const std::string identity = "/api/desktop/identity";
  const Case cases[] = {
      // To curl a backslash is part of the user name, and the host comes after "@".
      {"http://" + a.address + "\\@" + b.address, &a, "/@" + b.address + identity, ""},
      {"http:\\\\" + b.address, &b, identity, ""},
      {"http:" + b.address, &b, identity, ""},
      {"http://a:b@c@" + b.address, &b, identity, "Basic YTpiQGM="},
      {"http://us er:p@ss:w@" + b.address, &b, identity, "Basic dXMgZXI6cEBzczp3"},
      {"http://u@" + a.address + "@" + b.address, &b, identity, std::nullopt},
      {"http://127.1:" + port_a, &a, identity, ""},
      {"http://0x7f.0.0.2:" + port_b, &b, identity, ""},
      {"http://2130706434:" + port_b, &b, identity, ""},
      {"http://%31%32%37.0.0.2:" + port_b, &b, identity, ""},
      {"http://\uff11\uff12\uff17.\uff10.\uff10.\uff12:" + port_b, &b, identity, ""},
      {"http://127.0.0.1.:" + port_a, &a, identity, ""},
      {"HTTP://" + a.address + "/Base/./x/../", &a, "/Base" + identity, ""},
      // Brackets in a path are the path's own, not a list of URLs for curl.
      {"http://" + a.address + "/v[1-2]", &a, "/v[1-2]" + identity, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.input);
    const auto parsed = url::parse(c.input);
    ASSERT_TRUE(parsed.ok());
    ASSERT_EQ(parsed->host_with_port(), c.reached->address) << "the table names another host than our parser";
    const auto api_base = normalize_api_base(c.input);
    ASSERT_TRUE(api_base.ok()) << api_base.error();

    const std::size_t before_a = recorded(a.record, "request").size();
    const std::size_t before_b = recorded(b.record, "request").size();
    const auto probe = sys::run(remote::identity_probe_command(*api_base, kInstallationToken, remote::PinnedRoute{}));
    ASSERT_TRUE(probe.ok()) << probe.error();
    const auto after_a = recorded(a.record, "request");
    const auto after_b = recorded(b.record, "request");
    EXPECT_EQ(after_a.size() - before_a, c.reached == &a ? 1u : 0u) << a.address << " " << probe->stderr_text;
    EXPECT_EQ(after_b.size() - before_b, c.reached == &b ? 1u : 0u) << b.address << " " << probe->stderr_text;
    const auto& reached = c.reached == &a ? after_a : after_b;
    ASSERT_FALSE(reached.empty());
    EXPECT_EQ(reached.back()["target"], c.path);
    if (c.authorization) {
      EXPECT_EQ(reached.back()["headers"].value("Authorization", ""), *c.authorization);
    }
  }
}

}  // namespace
}  // namespace harlune
