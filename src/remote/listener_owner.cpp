#include "remote/listener_owner.hpp"

#include <unistd.h>

#include <algorithm>
#include <optional>

#include "remote/connection_log.hpp"
#include "sys/group_sockets.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

// The owner of the listeners that could take a connection to `base`, each judged by `is_ours`.
ListenerOwner owner_of_listeners(std::string_view base, const std::string& proc_net,
                                 const std::function<bool(const sys::TcpListener&)>& is_ours) {
  const auto parsed = url::parse(base);
  if (!parsed || !parsed->has_host() || !parsed->port_or_known_default()) return ListenerOwner::Nobody;
  return sys::listener_owner(parsed->host(), *parsed->port_or_known_default(), is_ours, proc_net);
}

}  // namespace

ListenerOwner local_listener_owner(std::string_view base, uid_t user, const std::string& proc_net) {
  return owner_of_listeners(base, proc_net,
                            [user](const sys::TcpListener& listener) { return listener.owner == user; });
}

ListenerOwner engine_listener_owner(std::string_view base, pid_t engine, uid_t user, const std::string& proc) {
  std::optional<sys::GroupSockets> sockets;  // read only when something listens
  return owner_of_listeners(base, proc + "/net", [&](const sys::TcpListener& listener) {
    if (!sockets) sockets = sys::group_socket_inodes(engine, proc);
    if (std::find(sockets->inodes.begin(), sockets->inodes.end(), listener.inode) != sockets->inodes.end()) {
      return true;
    }
    return !sockets->complete && listener.owner == user;
  });
}

bool identity_probe_allowed(RemoteState& state, std::string_view base, const std::string& proc_net) {
  switch (local_listener_owner(base, ::geteuid(), proc_net)) {
    case ListenerOwner::Ours:
      return true;
    case ListenerOwner::Stranger:
    case ListenerOwner::Nobody:
      return false;
    case ListenerOwner::Unknown:
      break;
  }
  if (!state.listener_owners_unreadable_logged.exchange(true)) {
    const auto logs_dir = engine_logs_dir(state);
    (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(),
                                "cannot read who owns listening sockets (" + proc_net +
                                    "/tcp, tcp6); identity probes go out without that check");
  }
  return true;
}

}  // namespace harlune::remote
