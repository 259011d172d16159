#pragma once
// Whose process listens at a local gateway address. The identity probe carries
// the instance token, so it goes only to a listener of the user running the app.

#include <sys/types.h>

#include <string>
#include <string_view>

#include "base/result.hpp"
#include "remote/remote_state.hpp"
#include "sys/listener_owner.hpp"

namespace harlune::remote {

using sys::ListenerOwner;

// For a local base address (127.0.0.1, localhost or [::1], port or the scheme's
// default), as sys::listener_owner judges its host and port.
ListenerOwner local_listener_owner(std::string_view base, uid_t user, const std::string& proc_net = "/proc/net");

// The same for the engine this shell launched, `engine` being the root of its tree
// (sys::KeptTree::root): a listener is ours when its socket is open in a process of
// that tree (see sys::group_socket_inodes); where a member's
// descriptors cannot be read, when it belongs to `user`. `proc` is where procfs is mounted.
ListenerOwner engine_listener_owner(std::string_view base, pid_t engine, uid_t user,
                                    const std::string& proc = "/proc");

// True when the identity probe may go to `base`: the listener is ours, or owners
// cannot be read here (connection.log then says so, once per state).
bool identity_probe_allowed(RemoteState& state, std::string_view base, const std::string& proc_net = "/proc/net");

// True when the sign-in's code may go to the local `base`: its listener is the
// engine's this shell launched for `base` while any process of that engine's tree
// lives, or else ours; or owners cannot be read here, as for the identity probe.
Result<bool> sign_in_post_allowed(RemoteState& state, std::string_view base);

}  // namespace harlune::remote
