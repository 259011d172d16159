#pragma once
// Ending the local engine together with every process it started.

#include <mutex>
#include <optional>

#include "base/result.hpp"
#include "remote/remote_state.hpp"
#include "sys/process/process.hpp"

namespace harlune::remote {

// Whether the engine and every process it started have ended (see sys::KeptTree);
// the tree's root is left unreaped, so its pid and group id cannot pass to another process meanwhile.
bool engine_has_exited(const LaunchedEngine& engine);

// SIGTERM to every process of the engine's tree, up to 2 s for them to end, then
// SIGKILL to whatever is left (see sys::KeptTree). Every wait is bounded. Returns how
// the engine ended, when that could be learnt.
std::optional<sys::ExitStatus> end_engine_tree(LaunchedEngine& engine);

// What a stop does with the sign-ins that are posting to the engine.
enum class SignInsPosting {
  Finish,   // waits for their POST and their navigation to the session page (off the main thread only)
  Abandon,  // at quit: ends the engine under them
};

// Takes the engine out of the state, sets the status to Stopped and the source to
// "none", and then, with the state's lock released, ends the engine's tree; the
// launch lock is held until it has ended. An adopted engine has no handle and is left alone.
// With Finish, first waits for the sign-ins posting, before it takes the launch lock.
Result<void> stop_local_engine(RemoteState& state, SignInsPosting sign_ins = SignInsPosting::Finish);

enum class StopWhich {
  Any,
  Unanswered,  // only an engine whose last bootstrap wait ended without an answer
};

// The same for a caller that holds the state's launch lock (`launching`); with
// Unanswered, any other engine is left running and the state untouched. True when
// an engine was stopped. The caller decides about the sign-ins posting.
Result<bool> stop_held_engine(RemoteState& state, StopWhich which, const std::unique_lock<std::mutex>& launching);

}  // namespace harlune::remote
