// Sign-in links handed over at several moments of a reconnect, with real stand-in
// engines on the fixed gateway ports: each is posted once, to the engine the
// reconnect leaves running, after that engine's bootstrap answered.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>

#include "remote/connect.hpp"
#include "remote/deep_link.hpp"
#include "remote_test_support.hpp"

namespace harlune::remote {
namespace {

using namespace testing;

const std::string kBase = "http://127.0.0.1:8766";
const std::string kLink = "harlune://auth/callback?code=a&state=b";

// Every line the engines recorded, in the order written: the old engine has ended
// before the new one starts, so what follows the last start is the new engine's.
std::vector<Json> record_lines(const fs::path& record) {
  std::vector<Json> lines;
  std::istringstream text(read_text(record));
  for (std::string line; std::getline(text, line);) lines.push_back(Json::parse(line, nullptr, false));
  return lines;
}

std::ptrdiff_t index_of_last(const std::vector<Json>& lines, const std::function<bool(const Json&)>& matches) {
  for (auto at = lines.rbegin(); at != lines.rend(); ++at) {
    if (matches(*at)) return lines.rend() - at - 1;
  }
  return -1;
}

bool is_request(const Json& line, const std::string& path) {
  return line.value("event", "") == "request" && line.value("path", "") == path;
}

struct Moment {
  const char* name;
  EnvChanges engine;
  // Polled while the reconnect runs; the link is handed over once it holds.
  std::function<bool(RemoteState& state, const fs::path& record)> reached;
};

EngineStatus status_of(RemoteState& state) { return (*state.fields.lock(kRemoteStateLockPoisoned))->status; }

std::size_t count(const fs::path& record, const std::string& event) { return recorded(record, event).size(); }

TEST(SignInDuringReconnect, ALinkGoesOnceToTheNewEngineAfterItsBootstrap) {
  const Moment moments[] = {
      {"the reconnect has begun", {}, [](RemoteState& state, const fs::path&) {
         return status_of(state) != EngineStatus::Ready;
       }},
      {"the old engine ignores SIGTERM and is being stopped", {{"STAND_IN_IGNORE_SIGTERM", "1"}},
       [](RemoteState& state, const fs::path& record) {
         return status_of(state) == EngineStatus::Stopped && count(record, "start") == 1 &&
                process_alive(recorded(record, "start").front()["pid"]);
       }},
      {"the new engine listens, its bootstrap not answered yet", {{"STAND_IN_BOOTSTRAP_DELAY_MS", "1500"}},
       [](RemoteState&, const fs::path& record) { return count(record, "listening") == 2; }},
  };
  for (const auto& moment : moments) {
    SCOPED_TRACE(moment.name);
    TempDir dir;
    const fs::path record = dir / "engines.jsonl";
    EnvChanges env = moment.engine;
    env.insert(env.end(), {{"HARLUNE_SIDECAR", kStandInEngine},
                           {"HARLUNE_HOME", (dir / "home").string()},
                           {"STAND_IN_RECORD", record.string()}});
    ScopedEnv engine_env(env);
    const auto state = make_state(dir, kBase);
    ASSERT_TRUE(connect_engine(*state).ok());

    auto reconnected = std::async(std::launch::async, [&] { return reconnect_engine_job(*state); });
    ASSERT_TRUE(wait_until([&] { return moment.reached(*state, record); }));
    std::vector<std::string> lines;
    std::vector<std::string> navigations;
    const DeepLinkWindowActions actions{.focus_main_window = [] {},
                                        .navigate_main_window = [&](std::string url) -> Result<void> {
                                          navigations.push_back(std::move(url));
                                          return {};
                                        }};
    complete_desktop_oauth(actions, kLink, *state, [&](const std::string& line) { lines.push_back(line); },
                           state->connects->arrive());
    const auto reconnect = reconnected.get();
    ASSERT_TRUE(reconnect.ok()) << reconnect.error();

    EXPECT_TRUE(lines.empty()) << ::testing::PrintToString(lines);
    EXPECT_EQ(navigations, std::vector<std::string>{kBase + "/auth/desktop/session?token=session-a&next=%2F"});
    const auto written = record_lines(record);
    const auto new_engine = index_of_last(written, [](const Json& line) { return line.value("event", "") == "start"; });
    const auto ready = index_of_last(written, [](const Json& line) {
      return is_request(line, "/webui/bootstrap") && line.value("status", 0) == 200;
    });
    const auto posted = index_of_last(written, [](const Json& line) { return is_request(line, "/auth/desktop/complete"); });
    EXPECT_EQ(count(record, "start"), 2u);
    EXPECT_EQ(std::count_if(written.begin(), written.end(),
                            [](const Json& line) { return is_request(line, "/auth/desktop/complete"); }),
              1)
        << "one POST per link";
    EXPECT_GT(posted, new_engine) << "posted to the engine being stopped\n" << read_text(record);
    EXPECT_GT(posted, ready) << "posted before the new engine's bootstrap answered\n" << read_text(record);
    EXPECT_GT(ready, new_engine);
  }
}

}  // namespace
}  // namespace harlune::remote
