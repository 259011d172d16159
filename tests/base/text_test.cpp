#include "base/text.hpp"

#include <gtest/gtest.h>

namespace harlune {
namespace {

TEST(TextTest, TrimsUnicodeWhiteSpaceAtBothEnds) {
  struct Case {
    std::string input;
    std::string expected;
  };
  const Case cases[] = {
      {"  http://127.0.0.1:8766 \t\n", "http://127.0.0.1:8766"},
      {"\xC2\xA0x\xE3\x80\x80", "x"},                  // NBSP, ideographic space
      {"\xE2\x80\xA8x\xE2\x80\xA9\xC2\x85", "x"},      // line/paragraph separators, NEL
      {"\xE2\x80\x8Bx", "\xE2\x80\x8Bx"},              // zero-width space is not White_Space
      {"a b", "a b"},
      {" \xE2\x80\x83 ", ""},                          // em space only
      {"", ""},
      {"x\xFF ", "x\xFF"},                            // invalid bytes stay
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_unicode_white_space(c.input), c.expected) << testing::PrintToString(c.input);
  }
}

}  // namespace
}  // namespace harlune
