// What the conformance data leaves out: the addresses the application relies on, the
// error texts it shows, and the accessors beyond the WHATWG getters.

#include "url/url.hpp"

#include <gtest/gtest.h>

namespace harlune::url {
namespace {

// Each row states scheme, host, port and serialised href; port is nullopt when the URL names none
// or names the scheme's default.
TEST(UrlTest, GatewayAddressesParseAsTheApplicationExpects) {
  struct Case {
    std::string input;
    std::string scheme, host, href;
    std::optional<std::uint16_t> port;
  };
  const Case cases[] = {
      // No "//": a scheme followed by an opaque path, not a host and port.
      {"localhost:8766", "localhost", "", "localhost:8766", std::nullopt},
      {"HTTP://LOCALHOST:8766", "http", "localhost", "http://localhost:8766/", 8766},
      {"http://127.1/", "http", "127.0.0.1", "http://127.0.0.1/", std::nullopt},
      {"http://0x7f.0.0.1:08766", "http", "127.0.0.1", "http://127.0.0.1:8766/", 8766},
      {"http://2130706433/", "http", "127.0.0.1", "http://127.0.0.1/", std::nullopt},
      {"http://0177.1/", "http", "127.0.0.1", "http://127.0.0.1/", std::nullopt},
      {"http://[0:0:0:0:0:0:0:1]/", "http", "[::1]", "http://[::1]/", std::nullopt},
      {"http://[::ffff:127.0.0.1]:80/", "http", "[::ffff:7f00:1]", "http://[::ffff:7f00:1]/", std::nullopt},
      {"https://x:443/", "https", "x", "https://x/", std::nullopt},
      {"https://x:0443/", "https", "x", "https://x/", std::nullopt},
      {"http://localhost./", "http", "localhost.", "http://localhost./", std::nullopt},
  };
  // Comparing href checks the full serialisation, including the "/" added when a special URL has
  // an empty path.
  for (const Case& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input << ": " << url.error();
    EXPECT_EQ(url->scheme(), c.scheme) << c.input;
    EXPECT_EQ(url->host(), c.host) << c.input;
    EXPECT_EQ(url->port(), c.port) << c.input;
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// The application shows these error strings, so the exact wording is asserted, not only that
// parsing failed.
TEST(UrlTest, FailuresCarryTheirDisplayText) {
  struct Case {
    std::string input;
    std::string base;  // empty: no base
    std::string error;
  };
  // The last row shows that a base which cannot parse reports its own error behind an "invalid
  // base URL: " prefix; "a%25b" fails because %25 decodes to a '%', which a domain may not hold.
  const Case cases[] = {
      {"127.0.0.1:8766", "", "relative URL without a base"},
      {"/path", "", "relative URL without a base"},
      {"path", "mailto:someone@example.com", "relative URL with a base that has an opaque path"},
      {"http://", "", "empty host"},
      {"http://user@/", "", "empty host"},
      {"http://:8766/", "", "empty host"},
      {"http://x:65536/", "", "invalid port number"},
      {"http://x:87a/", "", "invalid port number"},
      {"http://1.2.3.256/", "", "invalid IPv4 address"},
      {"http://1.2.3.4.5/", "", "invalid IPv4 address"},
      {"http://[::1/", "", "invalid IPv6 address"},
      {"http://[1:2:3:4:5:6:7:8:9]/", "", "invalid IPv6 address"},
      {"https://\xEF\xBF\xBD/", "", "invalid international domain name"},
      {"https://xn--a.\xC3\x9F/", "", "invalid international domain name"},
      {"http://%C0%AF/", "", "invalid international domain name"},  // not UTF-8 once decoded
      {"http://a<b/", "", "invalid domain character"},
      {"http://a%25b/", "", "invalid domain character"},
      {"sc://a b/", "", "invalid host character"},
      {"x", "no base", "invalid base URL: relative URL without a base"},
  };
  for (const Case& c : cases) {
    // An empty base picks the one-argument overload; otherwise the base is passed as text and must
    // parse first.
    const auto url = c.base.empty() ? parse(c.input) : parse(c.input, std::string_view(c.base));
    // The message dereferences url only when the assertion fails, that is when url holds a value,
    // to show what the input became.
    ASSERT_FALSE(url) << c.input << " parsed as " << url->href();
    EXPECT_EQ(url.error(), c.error) << c.input;
  }
}

// Each input is resolved twice, against the parsed base and against its href text, and both must
// agree.
TEST(UrlTest, ParsesAgainstABaseGivenAsTextOrAsUrl) {
  const auto base = parse("http://user:pw@example.com:8080/a/b/c?q#f");
  ASSERT_TRUE(base);
  struct Case {
    std::string input, href;
  };
  // An empty input keeps all but the fragment; "d" replaces the last segment c; four ".." stop at
  // the root; "//other/x" keeps only the scheme; "https:y" has a different scheme from the base,
  // so it parses as absolute.
  const Case cases[] = {
      {"", "http://user:pw@example.com:8080/a/b/c?q"},
      {"#g", "http://user:pw@example.com:8080/a/b/c?q#g"},
      {"?r", "http://user:pw@example.com:8080/a/b/c?r"},
      {"d", "http://user:pw@example.com:8080/a/b/d"},
      {"../../../../d", "http://user:pw@example.com:8080/d"},
      {"//other/x", "http://other/x"},
      {"https:y", "https://y/"},
  };
  for (const Case& c : cases) {
    const auto from_url = parse(c.input, &*base);
    const auto from_text = parse(c.input, std::string_view(base->href()));
    ASSERT_TRUE(from_url && from_text) << c.input;
    EXPECT_EQ(from_url->href(), c.href) << c.input;
    EXPECT_EQ(from_text->href(), c.href) << c.input;
    // The copied authority keeps working through the offsets taken from the base.
    EXPECT_EQ(from_url->host_with_port(), parse(c.href)->host_with_port()) << c.input;
    EXPECT_EQ(from_url->username(), parse(c.href)->username()) << c.input;
  }
}

// query and fragment give nullopt when the delimiter is missing and "" when it is present with
// nothing after; search and hash give "" in both cases and otherwise include the '?' or '#'.
TEST(UrlTest, AccessorsTellAbsentFromEmpty) {
  struct Case {
    std::string input;
    std::optional<std::string> query, fragment;
    std::string search, hash;
  };
  // The last row shows that a '?' after '#' belongs to the fragment.
  const Case cases[] = {
      {"http://x/p", std::nullopt, std::nullopt, "", ""},
      {"http://x/p?#", "", "", "", ""},
      {"http://x/p?a=1#top", "a=1", "top", "?a=1", "#top"},
      {"sc:opaque?q", "q", std::nullopt, "?q", ""},
      {"http://x/p#frag?not-a-query", std::nullopt, "frag?not-a-query", "", "#frag?not-a-query"},
  };
  for (const Case& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->query(), c.query) << c.input;
    EXPECT_EQ(url->fragment(), c.fragment) << c.input;
    EXPECT_EQ(url->search(), c.search) << c.input;
    EXPECT_EQ(url->hash(), c.hash) << c.input;
  }
}

// port_or_known_default falls back to the scheme's default when no port is written: https 443, ws
// 80, ftp 21, while file has none.
TEST(UrlTest, HostPortAndSchemeAccessors) {
  struct Case {
    std::string input;
    bool has_host, special, opaque_path;
    std::string host_with_port;
    std::optional<std::uint16_t> port_or_default;
  };
  // "sc:/a/b" has a path but no host, and that path is not opaque because it starts with '/';
  // "mailto:a@b" has an opaque one.
  const Case cases[] = {
      {"http://x:81/", true, true, false, "x:81", 81},
      {"https://x/", true, true, false, "x", 443},
      {"ws://x/", true, true, false, "x", 80},
      {"ftp://x/", true, true, false, "x", 21},
      {"file:///etc/hosts", true, true, false, "", std::nullopt},
      {"sc://x:5/", true, false, false, "x:5", 5},
      {"sc:/a/b", false, false, false, "", std::nullopt},
      {"mailto:a@b", false, false, true, "", std::nullopt},
  };
  for (const Case& c : cases) {
    const auto url = parse(c.input);
    ASSERT_TRUE(url) << c.input;
    EXPECT_EQ(url->has_host(), c.has_host) << c.input;
    EXPECT_EQ(url->is_special(), c.special) << c.input;
    EXPECT_EQ(url->has_opaque_path(), c.opaque_path) << c.input;
    EXPECT_EQ(url->host_with_port(), c.host_with_port) << c.input;
    EXPECT_EQ(url->port_or_known_default(), c.port_or_default) << c.input;
  }
  EXPECT_EQ(default_port("wss"), 443);
  EXPECT_EQ(default_port("file"), std::nullopt);
  EXPECT_EQ(default_port("HTTP"), std::nullopt);  // schemes arrive lower-cased
}

// percent_decode turns each '%' followed by two hex digits, in either case, into one byte and
// copies anything else unchanged.
TEST(UrlTest, PercentDecodeLeavesInvalidEscapes) {
  struct Case {
    std::string input, expected;
  };
  // In "%%41" the first '%' is followed by "%4", not two hex digits, so it stays and "%41" then
  // gives 'A'; "%00" yields a real NUL, hence the two-byte string.
  const Case cases[] = {
      {"%41%62", "Ab"},
      {"%c3%A9", "\xC3\xA9"},
      {"%zz%4", "%zz%4"},
      {"%%41", "%A"},
      {"%", "%"},
      {"100%", "100%"},
      {"%00x", std::string("\0x", 2)},
      {"%FF", "\xFF"},  // bytes, not text: no replacement character
  };
  for (const Case& c : cases) EXPECT_EQ(percent_decode(c.input), c.expected) << c.input;
}

// parse_form_urlencoded splits on '&', then at the first '=' only, turns '+' into a space before
// percent-decoding, and keeps repeated names in order.
TEST(UrlTest, FormUrlencodedEdgeCases) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    std::string input;
    Pairs expected;
  };
  // The UTF-8 encoding of U+FFFD, which takes the place of bytes that are not valid UTF-8.
  const std::string replacement = "\xEF\xBF\xBD";
  // "a%2Bb+c" becomes "a+b c" because '+' becomes a space before %2B decodes to '+'; "%26=%3D"
  // shows escaped '&' and '=' decode after splitting and so never split.
  const Case cases[] = {
      {"code=a%2Bb+c&state=x", {{"code", "a+b c"}, {"state", "x"}}},
      {"a=b=c", {{"a", "b=c"}}},
      {"=", {{"", ""}}},
      {"k=\xFFv", {{"k", replacement + "v"}}},
      {"%26=%3D", {{"&", "="}}},
      {"a=1&a=2", {{"a", "1"}, {"a", "2"}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parse_form_urlencoded(c.input), c.expected) << c.input;
}

}  // namespace
}  // namespace harlune::url
