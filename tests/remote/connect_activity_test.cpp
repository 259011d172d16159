// Sign-ins that post and stops that end the engine keep out of each other's way:
// a stop lets a sign-in that posts finish, and a sign-in does not post while a stop
// waits or ends the engine, nor before the reconnect that stop belongs to has ended.

#include "remote/connect_activity.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>

namespace harlune::remote {
namespace {

// Only a hung wait reaches it.
constexpr auto kPatience = std::chrono::seconds(30);

template <typename T>
bool finishes(std::future<T>& outcome) {
  return outcome.wait_for(kPatience) == std::future_status::ready;
}

TEST(ConnectActivityStop, AStopWaitsUntilTheSignInThatPostsHasEnded) {
  const auto activity = std::make_shared<ConnectActivity>();
  auto begun = activity->begin_sign_in();
  ASSERT_TRUE(begun.ok()) << begun.error();
  std::optional<ConnectActivity::Pass> posting(std::move(begun).value());
  EXPECT_FALSE(activity->try_hold_off_sign_ins().has_value()) << "a stop went ahead while a sign-in posts";

  std::atomic<bool> sign_in_ended = false;
  auto stop = std::async(std::launch::async, [&] {
    const auto held = activity->hold_off_sign_ins();
    return sign_in_ended.load();
  });
  sign_in_ended = true;
  posting.reset();
  ASSERT_TRUE(finishes(stop));
  EXPECT_TRUE(stop.get()) << "the stop went on before the sign-in ended";
  EXPECT_TRUE(activity->try_hold_off_sign_ins().has_value());
}

// A sign-in that waits for the reconnect is not posting: the reconnect's stop goes on.
TEST(ConnectActivityStop, AStopGoesOnAtOnceWhenNoSignInPosts) {
  const auto activity = std::make_shared<ConnectActivity>();
  auto reconnect = activity->begin();
  auto sign_in = std::async(std::launch::async, [&] { return activity->begin_sign_in().ok(); });
  auto stop = std::async(std::launch::async, [&] { (void)activity->hold_off_sign_ins(); });
  EXPECT_TRUE(finishes(stop)) << "the stop waits for a sign-in that does not post";
  reconnect.finish();
  ASSERT_TRUE(finishes(sign_in));
  EXPECT_TRUE(sign_in.get());
}

// The link came while an earlier connect ran; a reconnect began and stopped the engine
// before that connect ended. The sign-in posts to what the reconnect leaves, and takes
// its outcome.
TEST(ConnectActivityStop, ASignInWaitsForAStopAndTheReconnectItBelongsTo) {
  for (const bool reconnect_fails : {false, true}) {
    SCOPED_TRACE(reconnect_fails ? "the reconnect fails" : "the reconnect succeeds");
    const auto activity = std::make_shared<ConnectActivity>();
    auto earlier_connect = activity->begin();
    const LinkArrival arrival = activity->arrive();
    std::atomic<bool> sign_in_began = false;
    std::atomic<bool> reconnect_ended = false;
    auto sign_in = std::async(std::launch::async, [&] {
      sign_in_began = true;
      auto posting = activity->begin_sign_in(arrival);
      return std::make_pair(reconnect_ended.load(), posting ? std::string("posted") : posting.error());
    });
    // The reconnect should begin after the sign-in took up the link, as when its thread
    // waited for the earlier connect; the test holds either way.
    while (!sign_in_began) std::this_thread::yield();
    auto reconnect = activity->begin();
    auto stop = std::make_optional(activity->hold_off_sign_ins());
    earlier_connect.finish();
    stop.reset();
    reconnect_ended = true;
    reconnect.finish(reconnect_fails ? std::optional<std::string>("no port free") : std::nullopt);
    ASSERT_TRUE(finishes(sign_in));
    const auto [after_reconnect, outcome] = sign_in.get();
    EXPECT_TRUE(after_reconnect) << "the sign-in posted before the reconnect ended";
    EXPECT_EQ(outcome, reconnect_fails ? "connect failed: no port free" : "posted");
  }
}

}  // namespace
}  // namespace harlune::remote
