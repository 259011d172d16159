/*
 * Checks Result: it holds either a value or an error message, and a std::string value is not taken
 * for an error. It also checks moving out a move-only value, passing an error on to a Result of
 * another type with take_error, and that a default Result<void> is ok.
 */
#include "base/result.hpp"

#include <gtest/gtest.h>

#include <memory>

namespace harlune {
namespace {

Result<int> parse_digit(char c) {
  // fail gives an error that converts into Result<int>, while the int on the other path becomes
  // the value.
  if (c < '0' || c > '9') return fail(std::string("not a digit: ") + c);
  return c - '0';
}

TEST(ResultTest, CarriesValueOrMessage) {
  auto good = parse_digit('7');
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 7);

  auto bad = parse_digit('x');
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), "not a digit: x");
}

TEST(ResultTest, StringValueIsNotMistakenForAnError) {
  Result<std::string> value = std::string("text");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, "text");
}

TEST(ResultTest, MovesOutMoveOnlyValuesAndPassesErrorsOn) {
  Result<std::unique_ptr<int>> owned = std::make_unique<int>(3);
  std::unique_ptr<int> taken = std::move(owned).value();
  EXPECT_EQ(*taken, 3);

  Result<int> failed = fail("broken");
  // take_error moves the message into a Result<void>, so an error can pass across value types.
  Result<void> passed_on = std::move(failed).take_error();
  ASSERT_FALSE(passed_on.ok());
  EXPECT_EQ(passed_on.error(), "broken");
  EXPECT_TRUE(Result<void>().ok());
}

}  // namespace
}  // namespace harlune
