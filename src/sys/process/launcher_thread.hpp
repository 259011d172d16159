#pragma once
// Internal: the one long-lived thread that forks children which must die with
// this process. PR_SET_PDEATHSIG fires when the forking *thread* ends, so a
// short-lived caller thread would take such a child down with it.

#include <functional>

#include "base/result.hpp"

namespace harlune::sys {

// Runs `job` on the launcher thread (started on first use, never ending) and
// returns once it has finished. Fails only when the thread cannot be started.
Result<void> run_on_launcher_thread(const std::function<void()>& job);

}  // namespace harlune::sys
