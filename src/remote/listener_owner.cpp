#include "remote/listener_owner.hpp"

#include <unistd.h>

#include "remote/connection_log.hpp"
#include "url/url.hpp"

namespace harlune::remote {

ListenerOwner local_listener_owner(std::string_view base, uid_t user, const std::string& proc_net) {
  const auto parsed = url::parse(base);
  if (!parsed || !parsed->has_host() || !parsed->port_or_known_default()) return ListenerOwner::Nobody;
  return sys::listener_owner(parsed->host(), *parsed->port_or_known_default(), user, proc_net);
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
