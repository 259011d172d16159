// The two address normalisers: the gateway base address of setup and set_api_base,
// and the URL that window `main` opens.

#include <gtest/gtest.h>

#include <string>

#include "shell/api_base.hpp"
#include "shell/main_window.hpp"
#include "url/url.hpp"

namespace harlune {
namespace {

struct Case {
  const char* input;
  bool ok;
  std::string expected;  // the address, or the error text
};

TEST(NormalizeApiBase, KeepsTheTypedTextOrNamesTheFault) {
  const std::string parser_error = url::parse("127.0.0.1:8766").error();
  const Case cases[] = {
      {"  http://127.0.0.1:8766///  ", true, "http://127.0.0.1:8766"},
      {"\u00a0\u3000http://127.0.0.1:8766/\u2028", true, "http://127.0.0.1:8766"},
      {"HTTP://LOCALHOST:8766", true, "HTTP://LOCALHOST:8766"},
      {"https://gateway.example:443/base//", true, "https://gateway.example:443/base"},
      {"   ", false, "api_base is empty"},
      {"///", false, "api_base is empty"},
      {" / ", false, "api_base is empty"},
      {"", false, "api_base is empty"},
      {"localhost:8766", false, "api_base must be http or https"},
      {"ftp://127.0.0.1:8766", false, "api_base must be http or https"},
      {"file:///tmp/x", false, "api_base must be http or https"},
      {"127.0.0.1:8766", false, "invalid api_base URL: " + parser_error},
      {"http://", false, "invalid api_base URL: " + url::parse("http://").error()},
      // Anything after "?" or "#" would swallow the paths appended to the address.
      {"http://127.0.0.1:8766/?x=1", false, "api_base must not have a query or fragment"},
      {"http://127.0.0.1:8766?", false, "api_base must not have a query or fragment"},
      {"http://127.0.0.1:8766/#x", false, "api_base must not have a query or fragment"},
      {"http://127.0.0.1:8766/#/", false, "api_base must not have a query or fragment"},
      // The parser would drop tabs and line breaks; the stored text would keep them.
      {"http://127.0.0.1:8766\r\n[0] forged", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:87\n66", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/a\tb", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\x7F", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\xC2\x85x", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\xC2\xA0x", true, "http://127.0.0.1:8766/\xC2\xA0x"},
      {" http://127.0.0.1:8766\r\n", true, "http://127.0.0.1:8766"},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_api_base(c.input);
    ASSERT_EQ(normalized.ok(), c.ok) << "input: " << c.input;
    EXPECT_EQ(c.ok ? *normalized : normalized.error(), c.expected) << "input: " << c.input;
  }
}

TEST(NormalizeWebuiUrl, ABareOriginGetsOneSlashEverythingElseOpensAsParsed) {
  const Case cases[] = {
      {" http://127.0.0.1:8766 ", true, "http://127.0.0.1:8766/"},
      {"http://127.0.0.1:8766/", true, "http://127.0.0.1:8766/"},
      {"http://127.0.0.1:8766//", true, "http://127.0.0.1:8766//"},
      {"http://127.0.0.1:8766/webui/", true, "http://127.0.0.1:8766/webui/"},
      {"http://127.0.0.1:8766/?x=1", true, "http://127.0.0.1:8766/?x=1"},
      {"http://127.0.0.1:8766/#top", true, "http://127.0.0.1:8766/#top"},
      {"http://127.0.0.1:8766/auth/desktop/session?token=a%20b&next=%2F", true,
       "http://127.0.0.1:8766/auth/desktop/session?token=a%20b&next=%2F"},
      {"HTTP://LocalHost:80", true, "http://localhost/"},
      {"127.0.0.1:8766", false, url::parse("127.0.0.1:8766/").error()},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_webui_url(c.input);
    ASSERT_EQ(normalized.ok(), c.ok) << "input: " << c.input;
    EXPECT_EQ(c.ok ? normalized->href() : normalized.error(), c.expected) << "input: " << c.input;
  }
}

}  // namespace
}  // namespace harlune
