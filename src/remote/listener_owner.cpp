/*
 * Decides whether a secret may go to the listener behind a base URL by working out who owns the
 * TCP sockets listening there. local_listener_owner accepts sockets owned by the given user.
 * engine_listener_owner accepts sockets held by the launched engine's process group, and falls
 * back to the user check when that group's socket list is incomplete. secret_may_go_to turns the
 * owner into a yes or no and lets an unreadable ownership through, logging that once.
 */
#include "remote/listener_owner.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "remote/connection_log.hpp"
#include "remote/engine_stop.hpp"
#include "remote/probes.hpp"
#include "sys/group_sockets.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

// The owner of the listeners that could take a connection to `base`, each judged by `is_ours`.
ListenerOwner owner_of_listeners(std::string_view base, const std::string& proc_net,
                                 const std::function<bool(const sys::TcpListener&)>& is_ours) {
  const auto parsed = url::parse(base);
  // A base with no host or no port gives Nobody, which refuses the secret.
  if (!parsed || !parsed->has_host() || !parsed->port_or_known_default()) return ListenerOwner::Nobody;
  return sys::listener_owner(parsed->host(), *parsed->port_or_known_default(), is_ours, proc_net);
}

}  // namespace

ListenerOwner local_listener_owner(std::string_view base, uid_t user, const std::string& proc_net) {
  return owner_of_listeners(base, proc_net,
                            [user](const sys::TcpListener& listener) { return listener.owner == user; });
}

ListenerOwner engine_listener_owner(std::string_view base, pid_t engine, uid_t user, const std::string& proc) {
  // The engine group's socket inodes are read on the first listener checked and reused for every
  // later one.
  std::optional<sys::GroupSockets> sockets;  // read only when something listens
  return owner_of_listeners(base, proc + "/net", [&](const sys::TcpListener& listener) {
    if (!sockets) sockets = sys::group_socket_inodes(engine, proc);
    if (std::find(sockets->inodes.begin(), sockets->inodes.end(), listener.inode) != sockets->inodes.end()) {
      return true;
    }
    // Only when the group's socket list could not be read completely does any socket of the same
    // user count as the engine's.
    return !sockets->complete && listener.owner == user;
  });
}

namespace {

// A secret goes to a listener that is ours, and where owners cannot be read.
bool secret_may_go_to(RemoteState& state, ListenerOwner owner, const std::string& proc_net) {
  switch (owner) {
    case ListenerOwner::Ours:
      return true;
    case ListenerOwner::Stranger:
    case ListenerOwner::Nobody:
      return false;
    case ListenerOwner::Unknown:
      break;
  }
  // exchange(true) makes the unreadable-owners line appear at most once per state.
  if (!state.listener_owners_unreadable_logged.exchange(true)) {
    const auto logs_dir = engine_logs_dir(state);
    (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(),
                                "cannot read who owns listening sockets (" + proc_net +
                                    "/tcp, tcp6); identity probes go out without that check");
  }
  return true;
}

}  // namespace

bool identity_probe_allowed(RemoteState& state, std::string_view base, const std::string& proc_net) {
  // The effective user id is the one compared against the socket owners.
  return secret_may_go_to(state, local_listener_owner(base, ::geteuid(), proc_net), proc_net);
}

Result<bool> sign_in_post_allowed(RemoteState& state, std::string_view base) {
  std::optional<pid_t> engine;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    const auto& held = (*guard)->engine_process;
    // Once everything it started has ended, the listener there (an engine adopted since) is
    // judged as any adopted engine is.
    if (held && without_trailing_slashes(held->api_base) == without_trailing_slashes(base) &&
        !engine_has_exited(*held)) {
      // Only the root pid is copied out; the /proc reads below run after the state lock is
      // released.
      engine = held->tree.root();
    }
  }
  const ListenerOwner owner =
      engine ? engine_listener_owner(base, *engine, ::geteuid()) : local_listener_owner(base, ::geteuid());
  // This path only goes into the unreadable-owners log line.
  return secret_may_go_to(state, owner, "/proc/net");
}

}  // namespace harlune::remote
