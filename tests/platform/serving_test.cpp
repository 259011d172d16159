/*
 * Tests the pure helpers behind asset serving, app URLs and the data directory, with no window or
 * filesystem: each helper takes its inputs as callables, so the tests pass lambdas standing in for
 * the asset table, the environment and the user database. The cases cover how request paths map to
 * asset keys, content types and status codes, which custom-scheme URLs count as foreign, how page
 * names become app URLs, and the order in which the data directory's base is chosen.
 */
#include <gtest/gtest.h>

#include "platform/asset_serving.hpp"
#include "platform/data_dir.hpp"
#include "platform/page_api.hpp"

namespace harlune::platform {
namespace {

TEST(AssetServing, RequestPathsToKeysTypesAndStatus) {
  const AssetLookup lookup = [](std::string_view key) -> std::optional<std::string_view> {
    if (key == "/index.html") return "<!doctype html>";
    if (key == "/assets/index-1.js") return "export {};";
    if (key == "/assets/a b.css") return "body{}";
    return std::nullopt;
  };
  struct Case {
    std::string path;
    int status;
    std::string_view type;
    std::string body;
  };
  // Both "/" and the empty path serve /index.html; "%20" is decoded before the lookup, so the
  // percent-encoded path finds the key with a space; a 100000-character path is answered as not
  // found.
  const Case cases[] = {
      {"/", 200, "text/html", "<!doctype html>"},
      {"", 200, "text/html", "<!doctype html>"},
      {"/assets/index-1.js", 200, "text/javascript", "export {};"},
      {"/assets/a%20b.css", 200, "text/css", "body{}"},
      {"/missing.png", 404, "text/plain", "not found"},
      {"/" + std::string(100000, 'x'), 404, "text/plain", "not found"},
  };
  for (const auto& c : cases) {
    const auto response = serve_asset(lookup, c.path);
    // Only the first 40 characters label a failure, so the long-path case stays readable.
    EXPECT_EQ(response.status, c.status) << c.path.substr(0, 40);
    EXPECT_EQ(response.content_type, c.type) << c.path.substr(0, 40);
    EXPECT_EQ(response.body, c.body) << c.path.substr(0, 40);
  }
  // The dot sits in a directory name, not in the last segment, so no type is found and the generic
  // one is used.
  EXPECT_EQ(content_type_for("/dir.v2/file"), "application/octet-stream");
  // With no lookup at all the root is answered with 404.
  EXPECT_EQ(serve_asset(nullptr, "/").status, 404);
}

TEST(AssetServing, OnlyLocalhostServesOurScheme) {
  struct Case {
    const char* url;
    bool foreign;
  };
  // Only the exact lower-case host "localhost", with no port, user part or empty authority, is
  // ours; the scheme matches in any case while the host does not, and URLs of other schemes are
  // not counted as foreign.
  const Case cases[] = {
      {"harlune-app://localhost/index.html", false},
      {"harlune-app://localhost/", false},
      {"harlune-app://evil/index.html", true},
      {"HARLUNE-APP://evil/index.html", true},
      {"harlune-app://LOCALHOST/index.html", true},
      {"harlune-app://localhost:8080/index.html", true},
      {"harlune-app://user@localhost/index.html", true},
      {"harlune-app:///index.html", true},
      {"harlune-app:index.html", true},
      {"harlune-app://local host/", true},
      {"http://evil/index.html", false},
      {"https://localhost/index.html", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_foreign_app_url(c.url), c.foreign) << c.url;
}

TEST(AppUrl, PagesOfOurScheme) {
  EXPECT_EQ(app_url("index.html"), "harlune-app://localhost/index.html");
  // A leading slash on the page name is not doubled.
  EXPECT_EQ(app_url("/index.html"), "harlune-app://localhost/index.html");
}

TEST(DataDir, FromXdgDataHomeElseHomeElseTheUserDatabase) {
  struct Case {
    std::optional<std::string> data_home;
    std::optional<std::string> home;
    std::optional<std::string> user_database_home;
    std::string expected;  // "" = error
  };
  // XDG_DATA_HOME is used only when set, non-empty and absolute; otherwise HOME and then the user
  // database's home get ".local/share" appended; an empty HOME counts as unset, and with no usable
  // home the result is an error.
  const Case cases[] = {
      {"/x/data", "/home/u", "/db/u", "/x/data/me.example.app"},
      {std::nullopt, "/home/u", "/db/u", "/home/u/.local/share/me.example.app"},
      {"", "/home/u", "/db/u", "/home/u/.local/share/me.example.app"},
      {"relative/data", "/home/u", "/db/u", "/home/u/.local/share/me.example.app"},
      {std::nullopt, std::nullopt, "/db/u", "/db/u/.local/share/me.example.app"},
      {std::nullopt, "", "/db/u", "/db/u/.local/share/me.example.app"},
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, "", std::nullopt, ""},
  };
  for (const auto& c : cases) {
    // Only the two variables these cases need are answered; any other name reads as unset.
    const EnvLookup env = [&](const char* name) -> std::optional<std::string> {
      return std::string(name) == "XDG_DATA_HOME" ? c.data_home : std::string(name) == "HOME" ? c.home : std::nullopt;
    };
    // The user database is passed as a separate callable, so the last fallback is tested without a
    // real account.
    const auto dir = resolve_data_dir("me.example.app", env, [&] { return c.user_database_home; });
    EXPECT_EQ(dir.ok() ? *dir : "", c.expected);
  }
}

}  // namespace
}  // namespace harlune::platform
