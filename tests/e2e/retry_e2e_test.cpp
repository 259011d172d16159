// The boot page's Retry after the whole 90 s bootstrap wait ran out on an engine that
// never answered: the shell stops that engine and launches one that answers.

#include <gtest/gtest.h>

#include <fstream>

#include "app_session.hpp"
#include "x_tools.hpp"

namespace harlune::e2e {
namespace {

// The engine the shell runs: the stand-in that never listens on its first launch and
// listens on later ones. exec keeps the pid the shell launched, so the record names it.
fs::path write_engine_that_answers_from_its_second_launch(const fs::path& root) {
  const fs::path script = root / "engine-answers-second-time.sh";
  const std::string marker = (root / "engine-launched-once").string();
  const std::string stand_in = stand_in_binary().string();
  std::ofstream(script) << "#!/bin/sh\n"
                        << "if [ -e '" << marker << "' ]; then exec '" << stand_in << "'; fi\n"
                        << ": > '" << marker << "'\n"
                        << "STAND_IN_NEVER_LISTEN=1 exec '" << stand_in << "'\n";
  fs::permissions(script, fs::perms::owner_all);
  return script;
}

std::vector<Json> engine_starts(const AppSession& session) {
  std::vector<Json> starts;
  for (const auto& entry : session.record()) {
    if (entry.value("event", "") == "start") starts.push_back(entry);
  }
  return starts;
}

std::size_t connects_begun(const AppSession& session) {
  const std::string log = read_text(session.logs_dir() / "connection.log");
  std::size_t count = 0;
  for (auto at = log.find("] connect start "); at != std::string::npos; at = log.find("] connect start ", at + 1)) {
    ++count;
  }
  return count;
}

TEST(RetryE2e, RetryAfterTheWholeWaitReplacesTheEngineThatNeverAnswered) {
  AppSession session;
  session.set_env("HARLUNE_SIDECAR", write_engine_that_answers_from_its_second_launch(session.root()).string());
  session.start();
  // The automatic connect gives up after its 90 s.
  const auto failed = session.wait_for_line("harlune-desktop: auto-connect failed: ", 150s);
  ASSERT_TRUE(failed.has_value()) << session.stderr_text();
  EXPECT_NE(failed->find("the engine does not listen yet"), std::string::npos) << *failed;
  const auto first = session.wait_for_engine_start();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)["env"].value("STAND_IN_NEVER_LISTEN", ""), "1");
  const pid_t first_pid = first->value("pid", 0);
  ASSERT_TRUE(process_alive(first_pid)) << "the shell no longer holds the engine that never answered";

  // A press before the error panel shows does nothing; Retry took effect once its connect began.
  std::optional<bool> retried;
  for (int attempt = 0; attempt < 3 && !retried; ++attempt) {
    ASSERT_TRUE(press_boot_page_retry(session.pid()));
    retried = session.wait_until<bool>(
        [&]() -> std::optional<bool> {
          if (connects_begun(session) < 2) return std::nullopt;
          return true;
        },
        10s);
  }
  ASSERT_TRUE(retried.has_value()) << "Retry never took effect\n" << session.stderr_text();

  const auto loaded = session.wait_for_webui();
  ASSERT_TRUE(loaded.has_value()) << "no Web UI after Retry\n"
                                  << session.stderr_text() << read_text(session.logs_dir() / "connection.log");
  const auto port = session.engine_port();
  ASSERT_TRUE(port.has_value());
  EXPECT_EQ(*loaded, "harlune-desktop: page load finished http://127.0.0.1:" + std::to_string(*port) + "/");
  const auto starts = engine_starts(session);
  ASSERT_EQ(starts.size(), 2u);
  EXPECT_FALSE(starts[1]["env"].contains("STAND_IN_NEVER_LISTEN"));
  EXPECT_FALSE(process_alive(first_pid));
  EXPECT_TRUE(process_alive(starts[1].value("pid", 0)));
  const std::string log = read_text(session.logs_dir() / "connection.log");
  EXPECT_NE(log.find("] stopping local engine: it did not answer the last connect\n"), std::string::npos) << log;
}

}  // namespace
}  // namespace harlune::e2e
