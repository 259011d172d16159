/*
 * Checks UrlPattern, which compiles pattern text into a matcher that is then tested against URLs
 * produced by parse. The first test runs every sample URL against all five access patterns at once
 * and compares one mark per pattern, so a URL admitted by the wrong pattern fails as visibly as
 * one refused by the right pattern. The second test covers paths, queries, fragments, ports,
 * schemes and international hosts one pattern at a time. The third lists pattern texts that
 * compile must refuse.
 */
#include "url/url_pattern.hpp"

#include <gtest/gtest.h>

#include <array>

namespace harlune::url {
namespace {

// The five remote origins of the command access rule, with sample build values.
const std::array<std::string, 5> access_patterns = {
    "http://127.0.0.1:*",
    "http://localhost:*",
    "http://203.0.113.10:*",
    "https://gateway.harlune.example",
    "https://*.harlune.example",
};

TEST(UrlPatternTest, AccessRulePatternsAdmitExactlyTheirPages) {
  std::vector<UrlPattern> patterns;
  for (const std::string& text : access_patterns) {
    auto compiled = UrlPattern::compile(text);
    // Each pattern must compile and keep its text verbatim in source_text, because the admission
    // table below is read by position in access_patterns.
    ASSERT_TRUE(compiled) << text << ": " << compiled.error();
    EXPECT_EQ(compiled->source_text(), text);
    patterns.push_back(std::move(compiled).value());
  }
  struct Case {
    std::string url;
    std::string admitted_by;  // one character per pattern above: 'x' admits, '.' refuses
  };
  const Case cases[] = {
      {"http://127.0.0.1:8766/", "x...."},
      {"http://127.0.0.1/", "x...."},  // port 80 serialises as no port
      {"http://127.0.0.1:8766/any/path?q=1#frag", "x...."},
      {"http://127.1:9/", "x...."},
      {"https://127.0.0.1:8766/", "....."},
      {"http://127.0.0.2:8766/", "....."},
      {"http://[::1]:8766/", "....."},
      {"http://localhost:1/", ".x..."},
      {"http://LOCALHOST:8766/x", ".x..."},
      {"http://localhost./", "....."},
      {"https://localhost/", "....."},
      {"http://203.0.113.10:3000/", "..x.."},
      {"https://203.0.113.10/", "....."},
      {"https://gateway.harlune.example/", "...xx"},  // also a subdomain of the service domain
      {"https://gateway.harlune.example:443/webui", "...xx"},
      {"https://GATEWAY.harlune.example/", "...xx"},
      {"https://gateway.harlune.example:8443/", "....."},
      {"http://gateway.harlune.example/", "....."},
      {"https://a.harlune.example/", "....x"},
      {"https://a.b.c.harlune.example/?q#h", "....x"},
      {"https://harlune.example/", "....."},
      {"https://evilharlune.example/", "....."},
      {"https://a.harlune.example.evil/", "....."},
      {"https://.harlune.example/", "....."},
      {"https://a..harlune.example/", "....."},
      {"http://a.harlune.example/", "....."},
      {"https://a.harlune.example:8443/", "....."},
      {"file:///etc/passwd", "....."},
  };
  // parse normalises each URL before matching, so shorthand like 127.1 and upper-case hosts reach
  // the patterns in canonical form; a URL that fails to parse stops the test rather than counting
  // as refused.
  for (const Case& c : cases) {
    const auto url = parse(c.url);
    ASSERT_TRUE(url) << c.url;
    std::string admitted_by;
    // Builds the mark string in pattern order, one 'x' or '.' per pattern, to compare with the
    // expected column.
    for (const UrlPattern& pattern : patterns) admitted_by.push_back(pattern.matches(*url) ? 'x' : '.');
    EXPECT_EQ(admitted_by, c.admitted_by) << c.url;
  }
}

TEST(UrlPatternTest, ComponentsBeyondTheHost) {
  struct Case {
    std::string pattern, url;
    bool matches;
  };
  // Matching works on parsed components: a pattern without a port admits only the scheme's
  // default, a '*' after digits extends the port text so 80* admits 8080, and the last two rows
  // pair an ASCII-compatible host with its raw UTF-8 spelling in both directions.
  const Case cases[] = {
      {"https://x/", "https://x/deep/path", true},  // "/" admits any path
      {"https://x/docs/*", "https://x/docs/a/b", true},
      {"https://x/docs/*", "https://x/blog/", false},
      {"https://x/a b", "https://x/a%20b", true},  // literals are encoded as URLs are
      {"https://x?lang=*", "https://x/p?lang=en", true},
      {"https://x?lang=*", "https://x/p?page=2", false},
      {"https://x#top", "https://x/#top", true},
      {"https://x#top", "https://x/#end", false},
      {"https://x:443", "https://x/", true},  // a default port is no port
      {"http://x:*", "http://x/", true},
      {"http://x:80*", "http://x:8080/", true},
      {"http://x", "http://x:8080/", false},
      {"*://x", "wss://x/", true},
      {"mailto:*", "mailto:someone@example.com", true},
      {"mailto:*", "tel:123", false},
      {"http://*", "http://anything.example:81/", false},  // no port named: default only
      {"file:///*", "file:///etc/hosts", true},
      {"http://xn--bcher-kva.de", "http://b\xC3\xBC" "cher.de/", true},
      {"http://b\xC3\xBC" "cher.de", "http://xn--bcher-kva.de/", true},
  };
  for (const Case& c : cases) {
    const auto pattern = UrlPattern::compile(c.pattern);
    ASSERT_TRUE(pattern) << c.pattern << ": " << pattern.error();
    const auto url = parse(c.url);
    ASSERT_TRUE(url) << c.url;
    EXPECT_EQ(pattern->matches(*url), c.matches) << c.pattern << " vs " << c.url;
  }
}

// Each text needs something beyond literals and '*': relative input, grouping or named-parameter
// syntax, credentials, a port above 65535 or with letters, a space or nothing in the host, or a
// scheme starting with a digit.
TEST(UrlPatternTest, RejectsWhatTheSubsetCannotExpress) {
  const std::string rejected[] = {
      "/relative/path",
      "example.com/foo",
      "http://{sub.}?example.com",
      "http://(a|b).example",
      "http://example.com/:id",
      "http://example.com/*?q",
      "http://example.com/a\\b",
      "https://user@example.com",
      "http://x:99999",
      "http://x:8a",
      "http://a b",
      "https://",
      "1http://x",
  };
  for (const std::string& text : rejected) {
    // Only refusal is checked here, not the error text compile reports.
    EXPECT_FALSE(UrlPattern::compile(text)) << text;
  }
}

}  // namespace
}  // namespace harlune::url
