#pragma once
// Where the instance token and the sign-in code may go: whose process listens at a
// local gateway address. The identity probe carries the instance token and the
// sign-in its code, so they go only to a listener of the user running the app (or
// of root, sys::belongs_to_user), at whatever spelling of this machine.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "remote/local_address.hpp"
#include "remote/remote_state.hpp"
#include "sys/net/listener_owner.hpp"

namespace harlune::remote {

using sys::ListenerOwner;

// For a local base address (127.0.0.1, localhost or [::1], port or the scheme's
// default), as sys::listener_owner judges its host and port, for the engine this
// shell launched, `engine` being the root of its tree (sys::KeptTree::root): a
// listener is ours when its socket is open in a process of that tree (see
// sys::group_socket_inodes); where a member's descriptors cannot be read, when it
// belongs to `user` itself. `proc` is where procfs is mounted.
sys::OwnerFinding engine_listener_owner(std::string_view base, pid_t engine, uid_t user,
                                        const std::string& proc = "/proc");

// Where the identity probe to `base` may go (route_for_secret): at every address of
// this machine the host stands for, only to a listener of this user or root; nothing when
// refused or when the host cannot be looked up. Where owners cannot be read it goes
// out (connection.log then says so, once per state).
std::optional<PinnedRoute> identity_probe_route(RemoteState& state, std::string_view base,
                                                const std::string& proc_net = "/proc/net");

// Where the sign-in's code may go for `base`: at every address of this machine the
// host stands for, the listener must be the engine's this shell launched for `base`
// while any process of that engine's tree lives, or else one of this user or root;
// owners unreadable as for the identity probe. Fails when the state's lock is
// poisoned or the host cannot be looked up.
Result<SecretRoute> sign_in_route(RemoteState& state, std::string_view base);

// A refusal as the user running the app (`user`) reads it: "127.0.0.2:9000 is held by
// another user (uid 4242)", "127.0.0.1:8766 is held by a process outside the engine
// this shell launched (uid 1000)" (a listener of this user or root that is not the
// launched engine's), "nothing listens at localhost:8766".
std::string refusal_text(const RouteRefusal& refusal, uid_t user);

}  // namespace harlune::remote
