// A page cannot take window `main` away from the gateway or leave it blank: a link to
// another site, clicked for real, opens in the browser while the Web UI stays; links of
// schemes the window does not show leave the Web UI running, and only the mail link
// reaches the desktop; a flood of navigations and of the commands that open something
// starts at most five programs; a Web UI whose web process keeps dying ends on the boot
// page, whose Retry loads it again.

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "app_session.hpp"
#include "web_processes.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

std::size_t lines_equal(const AppSession& session, const std::string& wanted) {
  const auto lines = session.stderr_lines();
  return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), wanted));
}

std::size_t lines_starting(const AppSession& session, const std::string& prefix) {
  const auto lines = session.stderr_lines();
  return static_cast<std::size_t>(
      std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(prefix); }));
}

// Waits until `wanted` has been written `times` times.
bool wait_for_lines(AppSession& session, const std::string& wanted, std::size_t times) {
  return poll_for<bool>([&]() -> std::optional<bool> {
           if (lines_equal(session, wanted) >= times) return true;
           return std::nullopt;
         })
      .has_value();
}

TEST(PageEscapeE2e, ALinkToAnotherSiteOpensInTheBrowserAndTheWebUiStays) {
  AppSession session("foreign_link.js");
  session.start();
  const auto ready = session.wait_for_report("link-ready");
  ASSERT_TRUE(ready.has_value()) << session.stderr_text();
  // A click that lands while the window is still settling (a loaded machine) reaches no
  // page; the next one does.
  std::optional<std::vector<std::string>> opened;
  for (int attempt = 0; attempt < 3 && !opened; ++attempt) {
    ASSERT_TRUE(xdotool({"search", "--sync", "--onlyvisible", "--pid", std::to_string(session.pid()), "--class",
                         "harlune-desktop", "windowfocus", "--sync", "mousemove", "--window", "%1", "400", "400",
                         "click", "1"}));
    opened = session.wait_until<std::vector<std::string>>(
        [&]() -> std::optional<std::vector<std::string>> {
          auto opened = session.opened();
          if (opened.empty()) return std::nullopt;
          return opened;
        },
        std::chrono::seconds(15));
  }
  EXPECT_EQ(opened, (std::vector<std::string>{"http://127.0.0.2:8000/from-webui"})) << session.stderr_text();
  EXPECT_EQ(session.wait_for_report("still-here"), *ready) << "the Web UI did not stay\n" << session.stderr_text();
  const std::string text = session.stderr_text();
  EXPECT_NE(text.find("harlune-desktop: opening a page's navigation to http://127.0.0.2:8000 in the browser\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("page load finished http://127.0.0.2"), std::string::npos) << text;
}

TEST(PageEscapeE2e, APageThatFloodsTheOpenerStartsAtMostFivePrograms) {
  AppSession session("opener_flood.js");
  session.start();
  // The last of the scenario's hand-offs, each answered after the limit judged it.
  const auto open_url = session.wait_for_report("open-url");
  ASSERT_TRUE(open_url.has_value()) << Json(session.reports()).dump() << "\n" << session.stderr_text();

  const std::string refusal = "too many pages or folders opened in a short time: try again in a few seconds";
  const Json refused_in_browser{{"error", "open browser failed: " + refusal}};
  const Json opened_in_browser{{"ok", nullptr}};
  const auto in_browser = session.wait_for_report("open-in-browser");
  ASSERT_TRUE(in_browser.has_value() && in_browser->is_array() && in_browser->size() == 8)
      << Json(session.reports()).dump();
  // The navigations before them may have taken every launch already.
  for (const auto& answer : *in_browser) {
    EXPECT_TRUE(answer == opened_in_browser || answer == refused_in_browser) << answer.dump();
  }
  EXPECT_EQ(in_browser->back(), refused_in_browser);
  EXPECT_EQ(session.wait_for_report("open-login"), (Json{{"error", "open login browser failed: " + refusal}}));
  EXPECT_EQ(session.wait_for_report("open-logs"), (Json{{"error", "open logs failed: " + refusal}}));
  EXPECT_EQ(open_url, (Json{{"error", refusal}}));

  // The recording opener writes each launch once it runs; nothing is left to launch.
  const auto opened = session.wait_until<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
    auto opened = session.opened();
    if (opened.size() < 5) return std::nullopt;
    return opened;
  });
  ASSERT_TRUE(opened.has_value()) << "fewer than 5 launches\n" << session.stderr_text();
  EXPECT_EQ(session.opened().size(), 5u) << Json(session.opened()).dump();

  const auto lines = session.stderr_lines();
  const auto count_lines = [&](const std::string& start) {
    return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) { return line.starts_with(start); });
  };
  EXPECT_EQ(count_lines("harlune-desktop: refusing to open more than 5 pages or folders within 10 s; the rest of "
                        "this burst is refused without a line"),
            1)
      << session.stderr_text();
  // A line for each navigation that went to the browser, none for those refused.
  EXPECT_LE(count_lines("harlune-desktop: opening a page's navigation to http://127.0.0.2:8000 in the browser"), 5)
      << session.stderr_text();
  EXPECT_EQ(session.stderr_text().find("in the browser failed: "), std::string::npos) << session.stderr_text();
}

TEST(PageEscapeE2e, LinksOfSchemesTheWindowDoesNotShowLeaveTheWebUiRunning) {
  AppSession session("scheme_links.js");
  session.start();
  const auto document = session.wait_for_report("document");
  ASSERT_TRUE(document.has_value()) << session.stderr_text();
  EXPECT_EQ(session.wait_for_report("still-here"), *document) << "the Web UI did not stay\n" << session.stderr_text();
  const auto opened = session.wait_until<std::vector<std::string>>([&]() -> std::optional<std::vector<std::string>> {
    auto opened = session.opened();
    if (opened.empty()) return std::nullopt;
    return opened;
  });
  // The mail link went last: a link of the other two handed out would have come first.
  EXPECT_EQ(opened, (std::vector<std::string>{"mailto:help@example.com?subject=Help"})) << session.stderr_text();
  for (const std::string& line : {
           "harlune-desktop: refused a navigation to " + std::string(kRecordedOtherScheme) +
               ": (a scheme the window does not show)",
           std::string("harlune-desktop: refused a navigation to harlune: (a scheme the window does not show)"),
           std::string("harlune-desktop: opening a page's navigation to mailto: with the desktop's handler"),
       }) {
    EXPECT_EQ(lines_equal(session, line), 1u) << line << "\n" << session.stderr_text();
  }
  EXPECT_EQ(session.stderr_text().find("e2e-secret-code"), std::string::npos) << session.stderr_text();
}

TEST(PageEscapeE2e, AWebUiThatKeepsCrashingEndsOnTheBootPageWhoseRetryLoadsItAgain) {
  AppSession session;
  session.start();
  const auto webui = session.wait_for_webui();
  ASSERT_TRUE(webui.has_value()) << session.stderr_text();
  // One crash, and two more, within the minute: each time the page comes back by itself.
  for (std::size_t crash = 1; crash <= 3; ++crash) {
    ASSERT_TRUE(testing::kill_web_processes_of(session.pid())) << "no web process to kill";
    ASSERT_TRUE(wait_for_lines(session, *webui, crash + 1)) << "crash " << crash << "\n" << session.stderr_text();
  }
  const std::string boot_page = "harlune-desktop: page load finished harlune-app://localhost/index.html";
  // The boot page of the start may not have finished before the Web UI replaced it.
  const std::size_t boot_loads = lines_equal(session, boot_page);
  ASSERT_TRUE(testing::kill_web_processes_of(session.pid()));
  ASSERT_TRUE(wait_for_lines(session, boot_page, boot_loads + 1)) << "the fourth crash did not bring the boot page\n"
                                                     << session.stderr_text();
  EXPECT_TRUE(session.wait_for_line(
      "harlune-desktop: the web process of window main ended 4 times within 60 s; not reloading the page again"));

  // Retry is on the error panel only; a press before it shows does nothing.
  bool reloaded = false;
  for (int attempt = 0; attempt < 3 && !reloaded; ++attempt) {
    ASSERT_TRUE(press_boot_page_retry(session.pid()));
    reloaded = poll_for<bool>(
                   [&]() -> std::optional<bool> {
                     if (lines_equal(session, *webui) < 5) return std::nullopt;
                     return true;
                   },
                   10s)
                   .has_value();
  }
  if (!reloaded) screenshot("page-stopped-working");
  EXPECT_TRUE(reloaded) << "Retry did not load the Web UI again (see screenshots/page-stopped-working.png)\n"
                        << session.stderr_text();
}

TEST(PageEscapeE2e, AReloadWithTheGatewayGoneEndsOnTheBootPageWhoseRetryLoadsTheWebUi) {
  AppSession session;
  session.start();
  ASSERT_TRUE(session.wait_for_webui().has_value()) << session.stderr_text();
  const auto engine = session.wait_for_engine_start();
  ASSERT_TRUE(engine.has_value()) << session.stderr_text();
  const pid_t engine_pid = engine->value("pid", 0);
  ASSERT_GT(engine_pid, 0);
  ASSERT_EQ(::kill(engine_pid, SIGKILL), 0);
  ASSERT_TRUE(session.wait_until<bool>([&]() -> std::optional<bool> {
    if (process_alive(engine_pid)) return std::nullopt;
    return true;
  }));
  // After a crash the window loads its page again, a load of the application's own,
  // which now finds nobody.
  const std::string boot_page = "harlune-desktop: page load finished harlune-app://localhost/index.html";
  const std::size_t boot_loads = lines_equal(session, boot_page);
  ASSERT_TRUE(testing::kill_web_processes_of(session.pid())) << "no web process to kill";
  EXPECT_TRUE(session.wait_for_line("harlune-desktop: the page of window main could not be loaded (http://127.0.0.1:"))
      << session.stderr_text();
  ASSERT_TRUE(wait_for_lines(session, boot_page, boot_loads + 1)) << "the failed load did not bring the boot page\n"
                                                                    << session.stderr_text();

  const std::string webui_loaded = "harlune-desktop: page load finished http://";
  const std::size_t webui_loads = lines_starting(session, webui_loaded);
  bool reloaded = false;
  for (int attempt = 0; attempt < 3 && !reloaded; ++attempt) {
    ASSERT_TRUE(press_boot_page_retry(session.pid()));
    reloaded = poll_for<bool>(
                   [&]() -> std::optional<bool> {
                     if (lines_starting(session, webui_loaded) <= webui_loads) return std::nullopt;
                     return true;
                   },
                   10s)
                   .has_value();
  }
  if (!reloaded) screenshot("page-could-not-be-loaded");
  EXPECT_TRUE(reloaded) << "Retry did not load the Web UI (see screenshots/page-could-not-be-loaded.png)\n"
                        << session.stderr_text();
}

}  // namespace
}  // namespace harlune::e2e
