// Where a page may take window `main`: the gateway's current origin and the origins of
// the access rule, as the settings the application hands the platform judge it.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "build_settings.hpp"
#include "config/builtin_config.hpp"
#include "recording_core.hpp"
#include "remote/remote_state.hpp"
#include "shell/config_adapter.hpp"
#include "frontend/embedded_asset_table.hpp"

namespace harlune {
namespace {

// Checks page_navigation_allowed as the application's own settings decide it, on a core built from
// the built-in config. Each Row pairs a URL with whether a page in window `main` may go there;
// use_gateway hands the core a RemoteState whose api_base supplies the gateway origin, and
// expect_rows checks each row, naming the URL on failure. Matching is by origin: scheme, host
// (case aside) and port must all agree, while the access rule's loopback origins admit any port.
struct Row {
  std::string url;
  bool stays;
};

class PageNavigation : public ::testing::Test {
 protected:
  void use_gateway(std::string api_base) {
    // Only api_base matters to these rows; the token, paths and version just fill the state.
    core_->handle().manage(std::make_shared<remote::RemoteState>(remote::RemoteStateInit{
        .api_base = std::move(api_base),
        .instance_token = "token-1",
        .logs_dir = "/nonexistent/logs",
        .config_path = "/nonexistent/server.json",
        .app_version = "1.0.20",
    }));
  }
  bool stays(const std::string& url) { return core_->settings().page_navigation_allowed(core_->handle(), url); }
  void expect_rows(const std::vector<Row>& rows) {
    for (const auto& row : rows) EXPECT_EQ(stays(row.url), row.stays) << row.url;
  }

  // gtest builds a new fixture for each test, so a gateway set in one test does not reach the
  // other.
  std::shared_ptr<testing::RecordingCore> core_ = std::make_shared<testing::RecordingCore>(
      app_settings_from_config(
          std::make_shared<const config::BuiltinAppConfig>(config::build_builtin_config(make_embedded_asset_table()))),
      nullptr);
};

TEST_F(PageNavigation, StaysOnTheCurrentGatewayAndTheAccessRulesOrigins) {
  // The /base path does not narrow matching: /elsewhere on the same origin stays too.
  use_gateway("https://gateway.example.org:9443/base");
  expect_rows({
      {"https://gateway.example.org:9443/base/chat?x=1", true},
      {"https://GATEWAY.example.org:9443/elsewhere", true},
      {"https://gateway.example.org/", false},       // another port
      {"http://gateway.example.org:9443/", false},   // another scheme
      {"https://sub.gateway.example.org:9443/", false},
      {"http://127.0.0.1:8766/", true},              // the access rule's loopback origins, any port
      {"http://127.0.0.1:1/page", true},
      {"http://localhost:4000/", true},
      {std::string("https://team.") + build_settings::SERVICE_DOMAIN + "/", true},
      {std::string("http://") + build_settings::HOSTED_SERVER_ADDRESS + ":8080/", true},
      {"http://127.0.0.2:8000/", false},             // another loopback address
      {"https://example.com/", false},
      {"mailto:someone@example.com", false},
      {"not a url", false},
  });
}

// With no use_gateway call, a gateway origin that the previous test allowed is refused.
TEST_F(PageNavigation, WithoutAGatewayOnlyTheAccessRuleCounts) {
  expect_rows({
      {"http://127.0.0.1:8766/", true},
      {"https://gateway.example.org:9443/", false},
  });
}

}  // namespace
}  // namespace harlune
