// A sign-in link handed over just after the page asked for host_reconnect: it waits
// for the reconnect, and its session page is the window's last navigation, after the
// reconnect's own navigation to the Web UI.

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "recording_core.hpp"
#include "remote/deep_link.hpp"
#include "remote_test_support.hpp"
#include "shell/deep_link_jobs.hpp"
#include "shell/host_commands.hpp"

namespace harlune {
namespace {

namespace fs = std::filesystem;
using remote::testing::StandIn;
using remote::testing::TempDir;
using remote::testing::unused_port;
using testing::Answers;
using testing::RecordingCore;

// A main thread of its own that runs posted jobs in order, as the event loop does;
// window work runs there, and navigations are recorded in that order.
class QueuedMainCore : public RecordingCore {
 public:
  ~QueuedMainCore() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    posted_.notify_all();
    main_.join();
  }

  bool on_main_thread() const override { return std::this_thread::get_id() == main_.get_id(); }
  Result<void> post_to_main(std::function<void()> job) override {
    {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
    }
    posted_.notify_all();
    return {};
  }
  Result<void> navigate_window(const std::string& label, const std::string& url) override {
    {
      std::lock_guard lock(mutex_);
      navigations_.push_back(url);
    }
    return RecordingCore::navigate_window(label, url);
  }

  std::vector<std::string> navigations() {
    std::lock_guard lock(mutex_);
    return navigations_;
  }

 private:
  void run_jobs() {
    std::unique_lock lock(mutex_);
    for (;;) {
      posted_.wait(lock, [&] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable posted_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::vector<std::string> navigations_;
  std::thread main_{[this] { run_jobs(); }};
};

// Keeps every task worker of the runtime busy until released, as other commands may:
// a task spawned meanwhile has not begun.
class BusyTaskWorkers {
 public:
  explicit BusyTaskWorkers(platform::Runtime& runtime) {
    const unsigned workers = std::max(2u, std::thread::hardware_concurrency());
    for (unsigned i = 0; i < workers; ++i) {
      runtime.spawn([shared = shared_] {
        std::unique_lock lock(shared->mutex);
        ++shared->busy;
        shared->changed.notify_all();
        shared->changed.wait(lock, [&] { return shared->released; });
      });
    }
    std::unique_lock lock(shared_->mutex);
    shared_->changed.wait(lock, [&] { return shared_->busy == workers; });
  }
  ~BusyTaskWorkers() { release(); }
  void release() {
    std::lock_guard lock(shared_->mutex);
    shared_->released = true;
    shared_->changed.notify_all();
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    unsigned busy = 0;
    bool released = false;
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

TEST(SignInAfterReconnect, TheSessionPageComesAfterTheReconnectsNavigation) {
  TempDir dir;
  // A gateway (not local, so nothing is launched) that answers its bootstrap only
  // after a while: the reconnect waits for it.
  const std::string base = "http://127.0.0.2:" + std::to_string(unused_port());
  const fs::path record = dir / "gateway.jsonl";
  StandIn gateway({{"HARLUNE_SERVER_HOST", "127.0.0.2"},
                   {"HARLUNE_SERVER_PORT", base.substr(base.rfind(':') + 1)},
                   {"STAND_IN_BOOTSTRAP_DELAY_MS", "1500"}},
                  record);
  ASSERT_TRUE(gateway.wait_listening());
  auto core = std::make_shared<QueuedMainCore>();
  core->add_main_window();
  const auto state = remote::testing::make_state(dir, base);
  core->handle().manage(state);

  Answers answers;
  // The link comes just after the page asked for the reconnect, before its task begins.
  BusyTaskWorkers busy(core->handle().runtime());
  {
    platform::Invocation reconnect("host_reconnect", Json::object(), core->handle(), "main", "main",
                                   platform::PageOrigin{true, "harlune-app://localhost/index.html"},
                                   answers.responder("host_reconnect"));
    ASSERT_TRUE(dispatch_host_command(reconnect));
  }
  auto lines = std::make_shared<std::vector<std::string>>();
  auto lines_mutex = std::make_shared<std::mutex>();
  remote::handle_deep_link_event(
      remote::DeepLinkListenerData{.actions = deep_link_window_actions(core->handle()),
                                   .state = state,
                                   .print_line =
                                       [lines, lines_mutex](const std::string& line) {
                                         std::lock_guard lock(*lines_mutex);
                                         lines->push_back(line);
                                       }},
      R"(["harlune://auth/callback?code=a&state=b"])");
  busy.release();

  const auto answered = answers.first();
  ASSERT_TRUE(answered.has_value());
  EXPECT_TRUE(answered->reply.ok) << answered->reply.text;
  ASSERT_TRUE(remote::testing::wait_until([&] { return core->navigations().size() >= 2; }))
      << ::testing::PrintToString(core->navigations());
  EXPECT_EQ(core->navigations(),
            (std::vector<std::string>{base + "/", base + "/auth/desktop/session?token=session-a&next=%2F"}));
  {
    std::lock_guard lock(*lines_mutex);
    EXPECT_EQ(lines->size(), 1u) << "only the deep link line: " << ::testing::PrintToString(*lines);
  }
  const auto requests = remote::testing::recorded(record, "request");
  std::vector<std::pair<std::string, int>> seen;
  for (const auto& request : requests) seen.emplace_back(request["path"], request["status"]);
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), (std::pair<std::string, int>{"/auth/desktop/complete", 200}))
      << "one POST, after the gateway's bootstrap answered: " << ::testing::PrintToString(seen);
  EXPECT_EQ(std::count(seen.begin(), seen.end(), std::pair<std::string, int>{"/webui/bootstrap", 200}), 1);

  // Tasks let go of their app handles just after answering; the core must not end on one of its threads.
  ASSERT_TRUE(remote::testing::wait_until([&] { return core.use_count() == 1; }));
}

}  // namespace
}  // namespace harlune
