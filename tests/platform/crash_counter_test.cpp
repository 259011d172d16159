#include "platform/crash_counter.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace harlune::platform {
namespace {

using namespace std::chrono_literals;

struct CrashCase {
  const char* name;
  std::vector<std::chrono::seconds> at;  // when each crash happens, from the start
  std::vector<bool> comes_back;          // what note_crash answers for each
  friend void PrintTo(const CrashCase& c, std::ostream* out) { *out << c.name; }
};

class CrashCounting : public testing::TestWithParam<CrashCase> {};

TEST_P(CrashCounting, ReloadsAtMostThreeCrashesInSixtySeconds) {
  const CrashCase& c = GetParam();
  const auto start = CrashCounter::Clock::time_point{} + 1000s;
  auto now = start;
  CrashCounter counter([&] { return now; });
  std::vector<bool> answers;
  for (auto offset : c.at) {
    now = start + offset;
    answers.push_back(counter.note_crash());
  }
  EXPECT_EQ(answers, c.comes_back);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CrashCounting,
    testing::Values(
        CrashCase{"OneCrashComesBack", {0s}, {true}},
        CrashCase{"FourthWithinAMinuteIsGivenUp", {0s, 10s, 20s, 59s}, {true, true, true, false}},
        // Loads between crashes do not matter, only time: a page that loads and crashes every
        // 15 s is given up at its fourth crash.
        CrashCase{"SteadyCrasherIsGivenUp", {0s, 15s, 30s, 45s}, {true, true, true, false}},
        CrashCase{"CrashesOlderThanAMinuteAreForgotten", {0s, 10s, 20s, 60s, 70s}, {true, true, true, true, true}},
        CrashCase{"GivingUpStartsTheCountAgain", {0s, 1s, 2s, 3s, 4s, 5s, 6s, 7s},
                  {true, true, true, false, true, true, true, false}}),
    [](const testing::TestParamInfo<CrashCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harlune::platform
