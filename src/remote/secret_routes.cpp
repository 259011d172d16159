#include "remote/secret_routes.hpp"

#include <unistd.h>

#include <algorithm>
#include <memory>
#include <optional>

#include "remote/connection_log.hpp"
#include "remote/engine_stop.hpp"
#include "remote/probes.hpp"
#include "sys/process/group_sockets.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

using IsOurs = std::function<bool(const sys::TcpListener&)>;

IsOurs owned_by(uid_t user) {
  return [user](const sys::TcpListener& listener) { return sys::belongs_to_user(listener, user); };
}

// A socket open in the engine's group or a descendant of it (a listener of root is
// not the engine this shell launched); the sockets are read once, and only when
// something listens.
IsOurs held_by_engine(pid_t engine, uid_t user, const std::string& proc) {
  auto sockets = std::make_shared<std::optional<sys::GroupSockets>>();
  return [=](const sys::TcpListener& listener) {
    if (!*sockets) *sockets = sys::group_socket_inodes(engine, proc);
    const auto& inodes = (*sockets)->inodes;
    if (std::find(inodes.begin(), inodes.end(), listener.inode) != inodes.end()) return true;
    return !(*sockets)->complete && listener.owner == user;
  };
}

// The owner of the listeners that could take a connection to `base`, each judged by `is_ours`.
sys::OwnerFinding owner_of_listeners(std::string_view base, const std::string& proc_net, const IsOurs& is_ours) {
  const auto parsed = url::parse(base);
  if (!parsed || !parsed->has_host() || !parsed->port_or_known_default()) return {};
  return sys::listener_owner(parsed->host(), *parsed->port_or_known_default(), is_ours, proc_net);
}

OwnerAt owner_at(const IsOurs& is_ours, const std::string& proc_net) {
  return [is_ours, proc_net](const sys::IpAddress& address, std::uint16_t port) {
    return sys::listener_owner(address, port, is_ours, proc_net);
  };
}

// Where owners cannot be read, a secret goes out as before, and the log says so once.
OwnerAt logging_unknown(RemoteState& state, OwnerAt owner, const std::string& proc_net) {
  return [&state, owner = std::move(owner), proc_net](const sys::IpAddress& address, std::uint16_t port) {
    auto found = owner(address, port);
    if (found.owner == ListenerOwner::Unknown && !state.listener_owners_unreadable_logged.exchange(true)) {
      const auto logs_dir = engine_logs_dir(state);
      (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(),
                                  "cannot read who owns listening sockets (" + proc_net +
                                      "/tcp, tcp6); the identity probe and the sign-in go out without that check");
    }
    return found;
  };
}

}  // namespace

sys::OwnerFinding engine_listener_owner(std::string_view base, pid_t engine, uid_t user, const std::string& proc) {
  return owner_of_listeners(base, proc + "/net", held_by_engine(engine, user, proc));
}

std::optional<PinnedRoute> identity_probe_route(RemoteState& state, std::string_view base,
                                                const std::string& proc_net) {
  auto route = route_for_secret(base, logging_unknown(state, owner_at(owned_by(::geteuid()), proc_net), proc_net));
  if (!route || !std::holds_alternative<PinnedRoute>(*route)) return std::nullopt;
  return std::get<PinnedRoute>(std::move(*route));
}

Result<SecretRoute> sign_in_route(RemoteState& state, std::string_view base) {
  std::optional<pid_t> engine;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    const auto& held = (*guard)->engine_process;
    // Once everything it started has ended, the listener there (an engine adopted since) is
    // judged as any adopted engine is.
    if (held && without_trailing_slashes(held->api_base) == without_trailing_slashes(base) &&
        !engine_has_exited(*held)) {
      engine = held->tree.root();
    }
  }
  const IsOurs is_ours = engine ? held_by_engine(*engine, ::geteuid(), "/proc") : owned_by(::geteuid());
  return route_for_secret(base, logging_unknown(state, owner_at(is_ours, "/proc/net"), "/proc/net"));
}

std::string refusal_text(const RouteRefusal& refusal, uid_t user) {
  if (!refusal.stranger) return "nothing listens at " + refusal.gateway;
  const sys::TcpListener& stranger = *refusal.stranger;
  // A listener of this user or of root is refused only where it is not the launched engine's.
  const std::string holder =
      sys::belongs_to_user(stranger, user) ? "a process outside the engine this shell launched" : "another user";
  return sys::listener_address_text(stranger) + " is held by " + holder + " (uid " + std::to_string(stranger.owner) +
         ")";
}

}  // namespace harlune::remote
