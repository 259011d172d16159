#include "shell/exit_policy.hpp"

#include <gtest/gtest.h>

namespace harlune {
namespace {

using platform::RunEventKind;

TEST(ExitPolicy, StopsTheEngineUnlessANewMainWindowIsPending) {
  struct Case {
    RunEventKind kind;
    bool pending;
    std::optional<int> code;
    bool state_managed;
    RunEventDecision expected;
  };
  const RunEventDecision stop{.stop_engine = true};
  const RunEventDecision cancel{.cancel_exit = true};
  const RunEventDecision nothing{};
  const Case cases[] = {
      {RunEventKind::ExitRequested, false, std::nullopt, true, stop},
      {RunEventKind::ExitRequested, false, 0, true, stop},
      {RunEventKind::ExitRequested, false, kUncancellableExitCode, true, stop},
      {RunEventKind::ExitRequested, false, std::nullopt, false, nothing},
      {RunEventKind::ExitRequested, true, std::nullopt, true, cancel},
      {RunEventKind::ExitRequested, true, 0, true, cancel},
      {RunEventKind::ExitRequested, true, kUncancellableExitCode - 1, true, cancel},
      {RunEventKind::ExitRequested, true, std::nullopt, false, cancel},
      {RunEventKind::ExitRequested, true, kUncancellableExitCode, true, nothing},
      {RunEventKind::Exit, true, std::nullopt, true, stop},
      {RunEventKind::Exit, false, 3, true, stop},
      {RunEventKind::Exit, false, std::nullopt, false, nothing},
  };
  for (const auto& c : cases) {
    const RunEventDecision decision = decide_run_event(c.kind, c.pending, c.code, c.state_managed);
    EXPECT_EQ(decision, c.expected) << "exit=" << (c.kind == RunEventKind::Exit) << " pending=" << c.pending
                                    << " code=" << c.code.value_or(-1) << " state=" << c.state_managed;
  }
}

}  // namespace
}  // namespace harlune
