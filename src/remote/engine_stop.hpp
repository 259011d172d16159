#pragma once
// Ending the local engine together with every process it started.

#include <optional>

#include "base/result.hpp"
#include "remote/remote_state.hpp"
#include "sys/process.hpp"

namespace harlune::remote {

// Whether the child has ended; it is left unreaped so its process group id
// cannot be handed to another process meanwhile.
bool engine_has_exited(const sys::Child& child);

// SIGTERM to the engine's process group and to the engine itself (it may have
// left its group), up to 2 s for it to end, then SIGKILL to both; the guard is
// dismissed before the engine is reaped, so nothing signals a reused group id.
// Every wait is bounded. Returns how the engine ended, when that could be learnt.
std::optional<sys::ExitStatus> end_engine_group(LaunchedEngine& engine);

// Takes the engine out of the state, ends its group and sets the status to
// Stopped and the source to "none". An adopted engine has no handle and is left alone.
Result<void> stop_local_engine(RemoteState& state);

}  // namespace harlune::remote
