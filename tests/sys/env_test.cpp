/*
 * Checks that user_database_home gives the running user's passwd home directory, and std::nullopt
 * for a uid that has no entry.
 */
#include "sys/env.hpp"

#include <pwd.h>

#include <gtest/gtest.h>

namespace harlune::sys {
namespace {

TEST(UserDatabaseHome, TheEntrysHomeOrNothingWithoutAnEntry) {
  const passwd* own = ::getpwuid(::getuid());
  ASSERT_NE(own, nullptr) << "the test's own user has an entry";
  EXPECT_EQ(user_database_home(), std::optional<std::string>(own->pw_dir));

  // Counts up from 54321 to the first uid without a passwd entry, so the second call is sure to
  // get an unknown user.
  uid_t unknown = 54321;
  while (::getpwuid(unknown) != nullptr) ++unknown;
  EXPECT_EQ(user_database_home(unknown), std::nullopt);
}

}  // namespace
}  // namespace harlune::sys
