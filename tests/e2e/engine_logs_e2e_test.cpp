// The launched engine's logs in the real application: an engine that writes without
// pause keeps each log within 8 MiB plus one older copy, and the window answers
// host commands meanwhile.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "app_session.hpp"

namespace harlune::e2e {
namespace {

constexpr std::uintmax_t kEngineLogLimit = 8 << 20;

bool is_answer_report(const Json& entry) {
  return entry.value("event", "") == "request" && entry.value("path", "") == "/__e2e/report" &&
         entry.value("body", "").find("\"step\":\"server-info\"") != std::string::npos;
}

TEST(EngineLogsE2e, AnEngineThatFloodsItsOutputKeepsItsLogsBoundedWhileTheWindowAnswers) {
  AppSession session("flood_invokes.js");
  session.set_env("STAND_IN_FLOOD_MIB", "40");
  session.start();

  std::string over_the_bound;
  const auto within_bound = [&] {
    for (const char* name : {"engine.stdout.log", "engine.stdout.log.1", "engine.stderr.log", "engine.stderr.log.1"}) {
      std::error_code missing;
      const auto size = fs::file_size(session.logs_dir() / name, missing);
      if (!missing && size > kEngineLogLimit) over_the_bound = std::string(name) + " holds " + std::to_string(size);
    }
    return over_the_bound.empty();
  };
  // Checked all along, so a log without a bound fails the test before it grows far.
  const auto flooded = poll_for<bool>([&]() -> std::optional<bool> {
    if (!within_bound()) return false;
    const auto record = session.record();
    if (std::any_of(record.begin(), record.end(), [](const Json& e) { return e.value("event", "") == "flooded"; })) {
      return true;
    }
    return std::nullopt;
  });
  ASSERT_TRUE(flooded.has_value()) << session.stderr_text();
  ASSERT_TRUE(*flooded) << over_the_bound;

  // The engine never stops flooding: a command asked after its 40 MiB (the second report
  // after them) was answered during the flood.
  const auto answered_during_flood = poll_for<bool>([&]() -> std::optional<bool> {
    if (!within_bound()) return false;
    const auto record = session.record();
    const auto flood_mark = std::find_if(record.begin(), record.end(),
                                         [](const Json& e) { return e.value("event", "") == "flooded"; });
    if (std::count_if(flood_mark, record.end(), is_answer_report) >= 2) return true;
    return std::nullopt;
  });
  ASSERT_TRUE(answered_during_flood.has_value()) << session.stderr_text();
  EXPECT_TRUE(*answered_during_flood) << over_the_bound;
  EXPECT_TRUE(fs::exists(session.logs_dir() / "engine.stdout.log.1"));
  EXPECT_TRUE(fs::exists(session.logs_dir() / "engine.stderr.log.1"));
}

}  // namespace
}  // namespace harlune::e2e
