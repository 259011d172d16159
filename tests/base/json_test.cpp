/*
 * Checks that Json objects keep key insertion order and serialise without spaces. It also checks
 * that json_string escapes only quote, backslash and control bytes, and that invalid UTF-8 becomes
 * U+FFFD replacement characters.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

namespace harlune {
namespace {

TEST(JsonTest, KeepsInsertionOrderAndWritesCompactly) {
  Json object;
  object["surface"] = "native";
  object["app_version"] = "1.0.20";
  object["api_base"] = "http://127.0.0.1:8766";
  EXPECT_EQ(to_json_text(object),
            R"({"surface":"native","app_version":"1.0.20","api_base":"http://127.0.0.1:8766"})");
}

TEST(JsonTest, EscapesOnlyWhatJsonRequires) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"a\"b\\c", R"("a\"b\\c")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x1f", 2), R"("\u0001\u001f")"},
      {"/path/to", R"("/path/to")"},
      {"\xE4\xB8\xAD\xE6\x96\x87 \xE2\x80\xA6", "\"\xE4\xB8\xAD\xE6\x96\x87 \xE2\x80\xA6\""},
      {"\x7f", "\"\x7f\""},
  };
  for (const auto& c : cases) EXPECT_EQ(json_string(c.input), c.expected) << c.input;
}

TEST(JsonTest, InvalidUtf8BecomesReplacementCharacter) {
  // The lone 0xFF byte becomes the three-byte UTF-8 form of U+FFFD.
  EXPECT_EQ(json_string("a\xFF" "b"), "\"a\xEF\xBF\xBD" "b\"");
}

// A truncated but valid prefix yields one replacement. Bytes that can never start or continue a
// valid sequence, such as surrogates, overlong leads or leads above U+10FFFF, yield one
// replacement each.
TEST(JsonTest, LossyUtf8ReplacesMaximalSubparts) {
  struct Case {
    std::string bytes;
    std::string expected;
  };
  const std::string r = "\xEF\xBF\xBD";
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", r},
      {"\xC3", r},                          // truncated two-byte sequence
      {"\xE2\x82", r},                      // truncated three-byte sequence: one replacement
      {"\xE2\x82x", r + "x"},
      {"\xED\xA0\x80", r + r + r},          // a surrogate is three separate errors
      {"\xC0\xAF", r + r},                  // overlong
      {"\xF4\x90\x80\x80", r + r + r + r},  // above U+10FFFF
      {"\x80\x80", r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(lossy_utf8(c.bytes), c.expected) << testing::PrintToString(c.bytes);
}

}  // namespace
}  // namespace harlune
