#pragma once
// Ending the local engine together with every process it started.

#include <optional>

#include "base/result.hpp"
#include "sys/process.hpp"

namespace harlune::remote {

class RemoteState;

// Whether the child has ended; it is left unreaped so its process group id
// cannot be handed to another process meanwhile.
bool engine_has_exited(const sys::Child& child);

// SIGTERM to the child's process group, up to 2 s for the child to end, then
// SIGKILL to the group (workers that outlived their parent included), then reap.
// Returns how the child ended, when that could be learnt.
std::optional<sys::ExitStatus> end_engine_group(sys::Child& child);

// Takes the engine out of the state, ends its group and sets the status to
// Stopped and the source to "none". An adopted engine has no handle and is left alone.
Result<void> stop_local_engine(RemoteState& state);

}  // namespace harlune::remote
