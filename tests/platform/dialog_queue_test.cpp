#include "platform/dialog_queue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace harlune::platform {
namespace {

// Dialogs that stand open until the test closes them, and the refusals their askers got.
class Desk {
 public:
  explicit Desk(std::shared_ptr<DialogQueue> queue) : queue_(std::move(queue)) {}
  // As its window going: the turns still held end without bringing a waiting one up
  // into a desk being taken apart.
  ~Desk() { queue_->close(); }
  Desk(const Desk&) = delete;
  Desk& operator=(const Desk&) = delete;

  void ask(const std::string& name) {
    queue_->ask(
        [this, name](DialogQueue::Turn turn) {
          shown.push_back(name);
          turns_.emplace(name, std::move(turn));
        },
        [this, name](const std::string& reason) { refused[name] = reason; });
  }
  // The user closes the dialog `name`.
  void close(const std::string& name) { turns_.at(name).end(); }
  void ask_many(const std::string& prefix, int count) {
    for (int i = 1; i <= count; ++i) ask(prefix + std::to_string(i));
  }

  std::vector<std::string> shown;
  std::map<std::string, std::string> refused;

 private:
  std::shared_ptr<DialogQueue> queue_;
  std::map<std::string, DialogQueue::Turn> turns_;
};

TEST(DialogQueue, ShowsOneAtATimeInTheOrderAsked) {
  auto queue = DialogQueue::create();
  Desk desk(queue);
  desk.ask("first");
  desk.ask("second");
  desk.ask("third");
  EXPECT_EQ(desk.shown, std::vector<std::string>{"first"});
  EXPECT_EQ(queue->waiting(), 2u);

  desk.close("first");
  EXPECT_EQ(desk.shown, (std::vector<std::string>{"first", "second"}));
  // A dialog that reports its close twice lets only one more through.
  desk.close("first");
  EXPECT_EQ(desk.shown, (std::vector<std::string>{"first", "second"}));

  desk.close("second");
  desk.close("third");
  EXPECT_EQ(desk.shown, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_FALSE(queue->dialog_open());
  desk.ask("later");
  EXPECT_EQ(desk.shown.back(), "later");
  EXPECT_TRUE(desk.refused.empty());
}

TEST(DialogQueue, RefusesAtOnceBeyondSixteenWaiting) {
  auto queue = DialogQueue::create();
  Desk desk(queue);
  desk.ask("open");
  desk.ask_many("waiting ", 16);
  EXPECT_TRUE(desk.refused.empty());
  desk.ask("one too many");
  EXPECT_EQ(desk.refused,
            (std::map<std::string, std::string>{{"one too many",
                                                 "too many dialogs are waiting (at most 16): close the open one, "
                                                 "then ask again"}}));
  EXPECT_EQ(queue->waiting(), 16u);

  // Closing the open one makes room for one more.
  desk.close("open");
  EXPECT_EQ(desk.shown.back(), "waiting 1");
  desk.ask("room again");
  EXPECT_FALSE(desk.refused.contains("room again"));
  EXPECT_EQ(queue->waiting(), 16u);
}

TEST(DialogQueue, ClosingRefusesTheWaitingOnesAndEveryLaterOne) {
  auto queue = DialogQueue::create();
  Desk desk(queue);
  desk.ask_many("dialog ", 4);
  queue->close();
  const std::string closed = "the window closed before this dialog could be shown";
  EXPECT_EQ(desk.refused,
            (std::map<std::string, std::string>{{"dialog 2", closed}, {"dialog 3", closed}, {"dialog 4", closed}}));
  EXPECT_EQ(queue->waiting(), 0u);

  // The open dialog, gone with its window, brings no other one up.
  desk.close("dialog 1");
  desk.ask("after the close");
  EXPECT_EQ(desk.shown, std::vector<std::string>{"dialog 1"});
  EXPECT_EQ(desk.refused.at("after the close"), closed);
}

TEST(DialogQueue, ADialogThatEndsWithoutClosingLetsTheNextOneThrough) {
  auto queue = DialogQueue::create();
  Desk desk(queue);
  std::vector<std::string> shown;
  const auto ignore = [](const std::string&) {};
  desk.ask("open");
  // One native dialog could not be made and dropped its turn; another ended it at once.
  queue->ask([&](DialogQueue::Turn) { shown.push_back("dropped"); }, ignore);
  queue->ask(
      [&](DialogQueue::Turn turn) {
        shown.push_back("ended at once");
        turn.end();
      },
      ignore);
  desk.ask("next");
  EXPECT_TRUE(shown.empty());

  desk.close("open");
  EXPECT_EQ(shown, (std::vector<std::string>{"dropped", "ended at once"}));
  EXPECT_EQ(desk.shown, (std::vector<std::string>{"open", "next"}));
  EXPECT_TRUE(queue->dialog_open());
  EXPECT_EQ(queue->waiting(), 0u);
}

}  // namespace
}  // namespace harlune::platform
