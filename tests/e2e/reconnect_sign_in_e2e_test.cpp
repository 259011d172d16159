// A sign-in link handed over while host_reconnect stops an engine that ignores
// SIGTERM: the real application posts it once, to the new engine once its bootstrap
// answered, and the signed-in session page stays the window's last page. And
// host_reconnect asked while a sign-in's POST is under way: the stop waits for the
// answer and the navigation to the session page, then the reconnect goes on.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

std::vector<std::string> lines_starting(const std::vector<std::string>& lines, const std::string& prefix) {
  std::vector<std::string> found;
  std::copy_if(lines.begin(), lines.end(), std::back_inserter(found),
               [&](const std::string& line) { return line.starts_with(prefix); });
  return found;
}

// The engine's address, and the lines the application writes when it sends window main
// to the engine's Web UI and to the sign-in's session page.
struct EnginePages {
  std::string base;
  std::string webui;
  std::string signed_in;
};

std::optional<EnginePages> engine_pages(AppSession& session) {
  const auto port = session.engine_port();
  if (!port) return std::nullopt;
  const std::string base = "http://127.0.0.1:" + std::to_string(*port);
  const std::string navigate = "harlune-desktop: navigate → " + base;
  return EnginePages{base, navigate + "/", navigate + "/auth/desktop/session?token=redacted&next=redacted"};
}

std::size_t count_events(const std::vector<Json>& record, const std::string& event) {
  return std::count_if(record.begin(), record.end(),
                       [&](const Json& entry) { return entry.value("event", "") == event; });
}

TEST(ReconnectSignInE2e, ALinkDuringTheStopGoesToTheNewEngineAndItsSessionPageStaysLast) {
  AppSession session("reconnect_once.js");
  session.set_env("STAND_IN_IGNORE_SIGTERM", "1");
  session.set_env("STAND_IN_BOOTSTRAP_DELAY_MS", "2000");
  session.start();
  // The page asked for the reconnect; the old engine is being stopped and no new one runs yet.
  const auto stopping = poll_for<bool>([&]() -> std::optional<bool> {
    const std::string log = read_text(session.logs_dir() / "connection.log");
    if (log.find("] stopping local engine\n") == std::string::npos) return std::nullopt;
    if (count_events(session.record(), "start") != 1) return std::nullopt;
    return true;
  });
  ASSERT_TRUE(stopping.has_value()) << session.stderr_text();
  const auto handed = run_tool(app_binary().string(), {"harlune://auth/callback?code=during-stop&state=s1"},
                               session.env_changes());
  EXPECT_TRUE(handed.status.success()) << handed.status.describe() << "\n" << handed.stderr_text;

  const auto engine = engine_pages(session);
  ASSERT_TRUE(engine.has_value()) << session.stderr_text();
  const auto& [base, webui, signed_in] = *engine;
  // The automatic connect's and the reconnect's navigations to the Web UI, and the sign-in's.
  const auto navigations = poll_for<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
    auto found = lines_starting(session.stderr_lines(), "harlune-desktop: navigate → ");
    if (std::count(found.begin(), found.end(), webui) < 2 || std::count(found.begin(), found.end(), signed_in) < 1) {
      return std::nullopt;
    }
    return found;
  });
  ASSERT_TRUE(navigations.has_value()) << session.stderr_text();
  EXPECT_EQ(*navigations, (std::vector<std::string>{webui, webui, signed_in})) << session.stderr_text();
  const std::string session_loaded =
      "harlune-desktop: page load finished " + base + "/auth/desktop/session?token=redacted&next=redacted";
  ASSERT_TRUE(session.wait_for_line(session_loaded)) << session.stderr_text();
  EXPECT_EQ(lines_starting(session.stderr_lines(), "harlune-desktop: page load finished ").back(), session_loaded);

  // In the record: the POST came once, after the new engine started and answered its bootstrap.
  const auto record = session.record();
  const auto is_start = [](const Json& entry) { return entry.value("event", "") == "start"; };
  const auto new_engine = std::find_if(record.rbegin(), record.rend(), is_start).base();
  const auto ready = std::find_if(new_engine, record.end(), [](const Json& entry) {
    return entry.value("path", "") == "/webui/bootstrap" && entry.value("status", 0) == 200;
  });
  const auto posted = std::find_if(record.begin(), record.end(), [](const Json& entry) {
    return entry.value("path", "") == "/auth/desktop/complete";
  });
  ASSERT_NE(ready, record.end()) << "the new engine's bootstrap never answered";
  ASSERT_NE(posted, record.end()) << "nothing was posted";
  EXPECT_GT(posted, ready) << "the POST went to the engine being stopped, or before the new one was ready";
  EXPECT_EQ(count_events(record, "start"), 2u);
  EXPECT_EQ(std::count_if(record.begin(), record.end(),
                          [](const Json& entry) { return entry.value("path", "") == "/auth/desktop/complete"; }),
            1);
  EXPECT_TRUE(lines_starting(session.stderr_lines(), "harlune-desktop: oauth complete failed").empty())
      << session.stderr_text();
}

std::ptrdiff_t index_of_first(const std::vector<Json>& record, const std::function<bool(const Json&)>& matches) {
  const auto found = std::find_if(record.begin(), record.end(), matches);
  return found == record.end() ? -1 : found - record.begin();
}

TEST(ReconnectSignInE2e, AReconnectAskedWhileTheSignInPostsWaitsForItsAnswerAndSessionPage) {
  AppSession session("reconnect_during_sign_in.js");
  session.set_env("STAND_IN_COMPLETE_DELAY_MS", "3000");
  session.start();
  ASSERT_TRUE(session.wait_for_webui().has_value()) << session.stderr_text();
  const auto handed = run_tool(app_binary().string(), {"harlune://auth/callback?code=during-post&state=s1"},
                               session.env_changes());
  EXPECT_TRUE(handed.status.success()) << handed.status.describe() << "\n" << handed.stderr_text;

  const auto engine = engine_pages(session);
  ASSERT_TRUE(engine.has_value()) << session.stderr_text();
  const auto& [base, webui, signed_in] = *engine;
  // The automatic connect's navigation, the sign-in's, then the reconnect's.
  using Lines = std::vector<std::string>;
  const auto navigations = session.wait_until<Lines>([&]() -> std::optional<Lines> {
    auto found = lines_starting(session.stderr_lines(), "harlune-desktop: navigate → ");
    if (std::count(found.begin(), found.end(), webui) < 2) return std::nullopt;
    return found;
  });
  ASSERT_TRUE(navigations.has_value()) << session.stderr_text();
  EXPECT_EQ(*navigations, (std::vector<std::string>{webui, signed_in, webui})) << session.stderr_text();
  EXPECT_TRUE(lines_starting(session.stderr_lines(), "harlune-desktop: oauth complete failed").empty())
      << session.stderr_text();

  // In the record: the POST arrived, the page asked for the reconnect while it was held
  // back, the POST was answered, and only then did the new engine start.
  const auto record = session.record();
  const auto held =
      index_of_first(record, [](const Json& entry) { return entry.value("event", "") == "complete_held"; });
  const auto asked = index_of_first(record, [](const Json& entry) {
    return entry.value("path", "") == "/__e2e/report" &&
           entry.value("body", "").find("reconnect-asked") != std::string::npos;
  });
  const auto answered = index_of_first(record, [](const Json& entry) {
    return entry.value("path", "") == "/auth/desktop/complete" && entry.value("status", 0) == 200;
  });
  const auto is_start = [](const Json& entry) { return entry.value("event", "") == "start"; };
  const auto new_engine = std::find_if(record.rbegin(), record.rend(), is_start).base() - 1 - record.begin();
  ASSERT_EQ(count_events(record, "start"), 2u) << "no reconnect";
  ASSERT_GE(held, 0) << "the POST never arrived";
  ASSERT_GT(asked, held) << "the reconnect was asked before the POST arrived";
  ASSERT_GT(answered, asked) << "the POST was not answered after the reconnect was asked";
  EXPECT_GT(new_engine, answered) << "the new engine started before the POST was answered";
  const std::string log = read_text(session.logs_dir() / "connection.log");
  const auto handed_over = log.find("] desktop oauth complete → session handoff\n");
  const auto stopped = log.find("] stopping local engine\n");
  ASSERT_NE(handed_over, std::string::npos) << log;
  ASSERT_NE(stopped, std::string::npos) << log;
  EXPECT_GT(stopped, handed_over) << "the engine was stopped under the POST\n" << log;
}

}  // namespace
}  // namespace harlune::e2e
