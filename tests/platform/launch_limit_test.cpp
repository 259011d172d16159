/*
 * Drives LaunchLimit with a clock the test moves by hand, calling take once for each listed time
 * while standard error is captured. At most five takes pass in any ten seconds, each refusal
 * carries an error that is_refusal recognises, and a run of refusals prints one line.
 */
#include "platform/launch_limit.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

namespace harlune::platform {
namespace {

using namespace std::chrono_literals;

const std::string kBurstLine =
    "harlune-desktop: refusing to open more than 5 pages or folders within 10 s; the rest of this burst is refused "
    "without a line\n";

struct LaunchCase {
  const char* name;
  std::vector<std::chrono::milliseconds> at;  // when each launch is asked for, from the start
  std::vector<bool> launched;                 // whether take() let each one go
  std::size_t burst_lines;                    // lines on standard error
  friend void PrintTo(const LaunchCase& c, std::ostream* out) { *out << c.name; }
};

class LaunchLimiting : public testing::TestWithParam<LaunchCase> {};

TEST_P(LaunchLimiting, LetsFiveGoInAnyTenSecondsAndSaysSoOncePerBurst) {
  const LaunchCase& c = GetParam();
  const auto start = LaunchLimit::Clock::time_point{} + 1000s;
  auto now = start;
  LaunchLimit limit([&] { return now; });
  std::vector<bool> launched;
  // Capture starts here, so the text compared below holds only what take printed.
  testing::internal::CaptureStderr();
  for (auto offset : c.at) {
    now = start + offset;
    const auto taken = limit.take();
    launched.push_back(taken.ok());
    if (!taken) {
      EXPECT_TRUE(LaunchLimit::is_refusal(taken.error())) << taken.error();
    }
  }
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_EQ(launched, c.launched);
  std::string expected_lines;
  // Every burst prints the same line, so the expected text is that line repeated burst_lines
  // times.
  for (std::size_t line = 0; line < c.burst_lines; ++line) expected_lines += kBurstLine;
  EXPECT_EQ(said, expected_lines);
}

// In OnePassesOnceTheOldestLeaves, the launches at 0 to 4 s fill the window and the one at 5 s is
// refused. At 10 s the launch from 0 s is ten seconds old and no longer counts, so it passes. At
// 10.5 s the window holds 1, 2, 3, 4 and 10 s again, so that launch is refused and opens a second
// burst, hence two lines.
INSTANTIATE_TEST_SUITE_P(
    Cases, LaunchLimiting,
    testing::Values(LaunchCase{"FivePass", {0ms, 1ms, 2ms, 3ms, 4ms}, {true, true, true, true, true}, 0},
                    LaunchCase{
                        "TheSixthIsRefused", {0ms, 1ms, 2ms, 3ms, 4ms, 5ms}, {true, true, true, true, true, false}, 1},
                    // A flood says so once, however many it asks for.
                    LaunchCase{"AFloodIsOneLine",
                               {0ms, 40ms, 80ms, 120ms, 160ms, 200ms, 240ms, 280ms, 320ms, 9999ms},
                               {true, true, true, true, true, false, false, false, false, false},
                               1},
                    // Refusals take nothing: the oldest leaving the window frees exactly one launch.
                    LaunchCase{"OnePassesOnceTheOldestLeaves",
                               {0ms, 1s, 2s, 3s, 4s, 5s, 10s, 10'500ms},
                               {true, true, true, true, true, false, true, false},
                               2},
                    LaunchCase{"SpreadOutAllPass",
                               {0s, 3s, 6s, 9s, 12s, 15s, 18s, 21s, 24s},
                               {true, true, true, true, true, true, true, true, true},
                               0}),
    [](const testing::TestParamInfo<LaunchCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace harlune::platform
