// The deep-link hand-off's window jobs on a platform core without a display.

#include "shell/deep_link_jobs.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "recording_core.hpp"

namespace harlune {
namespace {

using testing::RecordingCore;

TEST(FocusMainWindowJob, BringsWindowMainForwardAndIsQuietWithoutIt) {
  auto core = std::make_shared<RecordingCore>();
  focus_main_window_job(core->handle());
  EXPECT_TRUE(core->windows.empty());

  core->add_main_window();
  focus_main_window_job(core->handle());
  EXPECT_EQ(core->windows.at("main").shown, 1);
  EXPECT_EQ(core->windows.at("main").focused, 1);
}

TEST(WebuiNavigateJob, OpensTheSessionAddressOrPrintsOneLine) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  const std::string session = "http://127.0.0.1:8766/auth/desktop/session?token=t&next=%2F";
  ::testing::internal::CaptureStderr();
  webui_navigate_job({core->handle(), session});
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(core->windows.at("main").url, session);

  core->fail_navigate = "web view gone";
  ::testing::internal::CaptureStderr();
  webui_navigate_job({core->handle(), "http://127.0.0.1:8766/other"});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "harlune-desktop: navigate → http://127.0.0.1:8766/other\n"
            "harlune-desktop: oauth navigate failed: navigate to remote WebUI failed: web view gone\n");
}

TEST(RunWebuiNavigateJob, RunsOnTheMainThreadOrReturnsTheQueueingError) {
  auto core = std::make_shared<RecordingCore>();
  core->add_main_window();
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(run_webui_navigate_job(core->handle(), {core->handle(), "http://127.0.0.1:8766/a"}).ok());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(core->windows.at("main").url, "http://127.0.0.1:8766/a");

  // This core has no event loop: from another thread the job cannot be queued.
  Result<void> queued;
  std::thread([&] { queued = run_webui_navigate_job(core->handle(), {core->handle(), "http://127.0.0.1:8766/b"}); })
      .join();
  ASSERT_FALSE(queued.ok());
  EXPECT_EQ(queued.error(), "no event loop in this test");
  EXPECT_EQ(core->windows.at("main").url, "http://127.0.0.1:8766/a");
}

}  // namespace
}  // namespace harlune
