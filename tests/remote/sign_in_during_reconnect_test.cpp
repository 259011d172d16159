// Sign-in links handed over at several moments of a reconnect, with real stand-in
// engines on the fixed gateway ports: each is posted once, to the engine the
// reconnect leaves running, after that engine's bootstrap answered; and a stop that
// comes while a sign-in posts lets it finish first.

#include <gtest/gtest.h>

#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

// What a test of a stop saw of the sign-in: its lines, and each navigation with
// whether the engine the code went to still ran when it was handed over.
struct SignInSeen {
  std::vector<std::string> lines;
  std::vector<std::pair<std::string, bool>> navigations;
};

struct StopDuringSignIn {
  const char* name;
  EnvChanges engine;
  // Brings the first engine up; `stop` then ends it while the sign-in posts.
  std::function<void(RemoteState& state)> start;
  std::function<void(RemoteState& state)> stop;
  std::string stop_line;
};

// The stand-in holds its answer to the POST back; the stop comes once the POST has arrived.
TEST(SignInDuringReconnect, AStopWaitsForTheSignInThatPostsAndItsSessionPage) {
  const StopDuringSignIn stops[] = {
      {"host_reconnect",
       {{"STAND_IN_COMPLETE_DELAY_MS", "2000"}},
       [](RemoteState& state) { ASSERT_TRUE(connect_engine(state).ok()); },
       [](RemoteState& state) { ASSERT_TRUE(reconnect_engine_job(state).ok()); },
       "] stopping local engine\n"},
      // The boot page's Retry: a connect that replaces an engine whose bootstrap never
      // answered, after its identity probe found no answer in 2 s either.
      {"Retry after an engine that did not answer",
       {{"STAND_IN_COMPLETE_DELAY_MS", "4000"},
        {"STAND_IN_BOOTSTRAP_DELAY_MS", "600000"},
        {"STAND_IN_IDENTITY_DELAY_MS", "3000"}},
       [](RemoteState& state) { ASSERT_FALSE(connect_engine(state, std::chrono::seconds(1)).ok()); },
       [](RemoteState& state) { (void)connect_engine(state, std::chrono::seconds(1)); },
       "] stopping local engine: it did not answer the last connect\n"},
  };
  for (const auto& stop : stops) {
    SCOPED_TRACE(stop.name);
    TempDir dir;
    const fs::path record = dir / "engines.jsonl";
    EnvChanges env = stop.engine;
    env.insert(env.end(), {{"HARLUNE_SIDECAR", kStandInEngine},
                           {"HARLUNE_HOME", (dir / "home").string()},
                           {"STAND_IN_RECORD", record.string()}});
    ScopedEnv engine_env(env);
    const auto state = make_state(dir, kBase);
    ASSERT_NO_FATAL_FAILURE(stop.start(*state));
    const auto first_engine = wait_for_recorded(record, "start");
    ASSERT_TRUE(first_engine.has_value());
    const pid_t first_pid = (*first_engine)["pid"];

    auto signing_in = std::async(std::launch::async, [&] {
      SignInSeen seen;
      const DeepLinkWindowActions actions{
          .focus_main_window = [] {},
          .navigate_main_window = [&](std::string url) -> Result<void> {
            seen.navigations.emplace_back(std::move(url), process_alive(first_pid));
            return {};
          }};
      complete_desktop_oauth(actions, kLink, *state, [&](const std::string& line) { seen.lines.push_back(line); },
                             state->connects->arrive());
      return seen;
    });
    ASSERT_TRUE(wait_for_recorded(record, "complete_held").has_value()) << read_text(record);
    ASSERT_NO_FATAL_FAILURE(stop.stop(*state));
    const SignInSeen seen = signing_in.get();

    EXPECT_TRUE(seen.lines.empty()) << ::testing::PrintToString(seen.lines);
    EXPECT_EQ(seen.navigations, (std::vector<std::pair<std::string, bool>>{
                                    {kBase + "/auth/desktop/session?token=session-a&next=%2F", true}}))
        << "no session page, or the engine was ended before it was handed over";
    const auto written = record_lines(record);
    const auto answered = index_of_last(written, [](const Json& line) {
      return is_request(line, "/auth/desktop/complete") && line.value("status", 0) == 200;
    });
    const auto new_engine = index_of_last(written, [](const Json& line) { return line.value("event", "") == "start"; });
    EXPECT_EQ(count(record, "start"), 2u) << "the stop did not happen";
    EXPECT_GE(answered, 0) << "the POST was not answered\n" << read_text(record);
    EXPECT_GT(new_engine, answered) << read_text(record);
    const std::string log = read_text(dir / "data" / "logs" / "connection.log");
    const auto handed_over = log.find("] desktop oauth complete → session handoff\n");
    ASSERT_NE(handed_over, std::string::npos) << log;
    const auto stopped = log.find(stop.stop_line);
    ASSERT_NE(stopped, std::string::npos) << log;
    EXPECT_GT(stopped, handed_over) << "the stop went ahead under the POST\n" << log;
  }
}

}  // namespace
}  // namespace harlune::remote
