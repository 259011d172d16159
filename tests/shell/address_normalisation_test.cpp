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
  std::string input;
  bool ok;
  std::string expected;  // the address, or the error text
};

TEST(NormalizeApiBase, GivesTheSerialisationOrNamesTheFault) {
  const std::string parser_error = url::parse("127.0.0.1:8766").error();
  const std::string longest = "http://127.0.0.1:8766/" + std::string(kMaxApiBaseBytes - 22, 'p');
  const Case cases[] = {
      {"  http://127.0.0.1:8766///  ", true, "http://127.0.0.1:8766"},
      {"\u00a0\u3000http://127.0.0.1:8766/\u2028", true, "http://127.0.0.1:8766"},
      {"HTTP://LOCALHOST:8766", true, "http://localhost:8766"},
      {"https://gateway.example:443/base//", true, "https://gateway.example/base"},
      {"http://gateway.example:80/a/../b/./", true, "http://gateway.example/b"},
      // A backslash is a path separator to us; to curl it would be part of a user name.
      {"http://127.0.0.1:8766\\@127.0.0.2:8000", true, "http://127.0.0.1:8766/@127.0.0.2:8000"},
      {"http:\\\\127.0.0.2:8000", true, "http://127.0.0.2:8000"},
      {"http:127.0.0.2:8000", true, "http://127.0.0.2:8000"},
      {"http://a:b@c@127.0.0.2:8000", true, "http://a:b%40c@127.0.0.2:8000"},
      {"http://us er:p@ss:w@127.0.0.2", true, "http://us%20er:p%40ss%3Aw@127.0.0.2"},
      {"http://127.1:8766", true, "http://127.0.0.1:8766"},
      {"http://0x7f.1:8766", true, "http://127.0.0.1:8766"},
      {"http://2130706434", true, "http://127.0.0.2"},
      {"http://%31%32%37.0.0.1.:8766", true, "http://127.0.0.1:8766"},
      {"http://\uff11\uff12\uff17.\uff10.\uff10.\uff12", true, "http://127.0.0.2"},
      {"http://B\u00fccher.example", true, "http://xn--bcher-kva.example"},
      {"http://[0:0::1]:8766/v[1-2]", true, "http://[::1]:8766/v[1-2]"},
      {longest, true, longest},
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
      {"http://127.0.0.1:8766#@127.0.0.2:8000", false, "api_base must not have a query or fragment"},
      // The parser would drop tabs and line breaks; the stored text would keep them.
      {"http://127.0.0.1:8766\r\n[0] forged", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:87\n66", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/a\tb", false, "api_base must not contain control characters"},
      {"http://127.0.0.2:8000\t@127.0.0.1:8766", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\x7F", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\xC2\x85x", false, "api_base must not contain control characters"},
      {"http://127.0.0.1:8766/\xC2\xA0x", true, "http://127.0.0.1:8766/%C2%A0x"},
      {" http://127.0.0.1:8766\r\n", true, "http://127.0.0.1:8766"},
      // Hosts curl refuses, or would read as a list of hosts.
      {"http://{127.0.0.2,127.0.0.1}:8000", false,
       "api_base host must be an IP address or a name of letters, digits and -._~"},
      {"http://gate$way.example", false, "api_base host must be an IP address or a name of letters, digits and -._~"},
      {"http://a%22b.example", false, "api_base host must be an IP address or a name of letters, digits and -._~"},
      {("http://127.0.0.1:8766/" + std::string(kMaxApiBaseBytes - 21, 'p')), false, "api_base is too long"},
      // The serialisation counts too: each blank grows to three bytes.
      {("http://127.0.0.1:8766/" + std::string(1000, ' ') + "x"), false, "api_base is too long"},
  };
  for (const auto& c : cases) {
    const auto normalized = normalize_api_base(c.input);
    EXPECT_EQ(normalized.ok(), c.ok) << "input: " << c.input;
    if (normalized.ok() != c.ok) continue;
    EXPECT_EQ(c.ok ? *normalized : normalized.error(), c.expected) << "input: " << c.input;
    // What is stored reads back as itself.
    if (c.ok) {
      const auto again = normalize_api_base(*normalized);
      EXPECT_EQ(again.ok() ? *again : again.error(), *normalized) << "input: " << c.input;
    }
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
