#include <gtest/gtest.h>

#include "config/builtin_value.hpp"
#include "config/glob.hpp"
#include "config/semantic_version.hpp"

namespace harlune::config {
namespace {

TEST(SemanticVersion, ParsesValidVersions) {
  struct Case {
    const char* text;
    SemanticVersion expected;
  } cases[] = {
      {"1.0.20", {1, 0, 20, {}, {}}},
      {"0.0.0", {0, 0, 0, {}, {}}},
      {"10.20.30-rc.1", {10, 20, 30, {"rc", "1"}, {}}},
      {"1.2.3-alpha-beta.0+build.007", {1, 2, 3, {"alpha-beta", "0"}, {"build", "007"}}},
      {"1.2.3+exp.sha.5114f85", {1, 2, 3, {}, {"exp", "sha", "5114f85"}}},
      {"18446744073709551615.0.1", {18446744073709551615ull, 0, 1, {}, {}}},
  };
  for (const auto& c : cases) {
    auto parsed = parse_semantic_version(c.text);
    ASSERT_TRUE(parsed.ok()) << c.text << ": " << parsed.error();
    EXPECT_EQ(*parsed, c.expected) << c.text;
  }
}

TEST(SemanticVersion, RefusesMalformedVersions) {
  for (const char* text : {"", "1", "1.0", "1.0.0.0", "01.0.0", "1.00.0", "1.0.-1", "a.b.c", "1.0.0 ", " 1.0.0",
                           "1.0.0-", "1.0.0-01", "1.0.0-a..b", "1.0.0-a_b", "1.0.0+", "1.0.0+a..b", "1..0",
                           "18446744073709551616.0.0", "v1.0.0"}) {
    auto parsed = parse_semantic_version(text);
    EXPECT_FALSE(parsed.ok()) << '"' << text << '"';
    if (!parsed.ok()) {
      EXPECT_NE(parsed.error().find("not a semantic version"), std::string::npos) << parsed.error();
    }
  }
}

TEST(Glob, MatchesWholeTexts) {
  struct Case {
    const char* pattern;
    const char* text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "Main", false},
      {"main", "", false},
      {"main", "xmain", false},
      {"*", "", true},
      {"*", "anything", true},
      {"panel-*", "panel-", true},
      {"panel-*", "panel-12", true},
      {"panel-*", "panel", false},
      {"*-view", "side-view", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"a**c", "abc", true},
      {"https://*", "https://example.com/", true},
      {"https://*", "http://example.com/", false},
      {"mailto:*", "mailto:", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Glob(c.pattern).matches(c.text), c.matches) << c.pattern << " vs " << c.text;
  }
}

TEST(BuiltinValue, AMalformedBuiltInTextEndsTheBuildNamingIt) {
  try {
    expect_builtin(parse_semantic_version("1.0"), "version");
    FAIL() << "expected BuiltinConfigError";
  } catch (const BuiltinConfigError& error) {
    EXPECT_NE(std::string(error.what()).find("version"), std::string::npos) << error.what();
    EXPECT_NE(std::string(error.what()).find("1.0"), std::string::npos) << error.what();
  }
  EXPECT_EQ(expect_builtin(parse_semantic_version("1.0.20"), "version").patch, 20u);
}

}  // namespace
}  // namespace harlune::config
