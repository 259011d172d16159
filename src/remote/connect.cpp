#include "remote/connect.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/json.hpp"
#include "remote/connection_log.hpp"
#include "remote/engine_launch.hpp"
#include "remote/engine_stop.hpp"
#include "remote/secret_routes.hpp"
#include "remote/probes.hpp"
#include "remote/redaction.hpp"
#include "remote/server_config.hpp"
#include "sys/net/listener_owner.hpp"
#include "url/url.hpp"

namespace harlune::remote {
namespace {

constexpr auto kLocalBootstrapWait = std::chrono::seconds(90);
constexpr auto kRemoteBootstrapWait = std::chrono::seconds(5);
constexpr auto kBetweenAttempts = std::chrono::milliseconds(400);
constexpr auto kBeforeReconnect = std::chrono::milliseconds(200);

bool can_listen_on_loopback(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool free = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::listen(fd, 128) == 0;
  ::close(fd);
  return free;
}

// The bind test alone misses an IPv6 wildcard listener with IPV6_V6ONLY, which the
// owner check counts as able to take the engine's connections (/proc cannot tell).
bool port_is_free(std::uint16_t port) {
  if (!can_listen_on_loopback(port)) return false;
  const auto listeners = sys::listeners_for(*sys::parse_ip_address("127.0.0.1"), port);
  return !listeners || listeners->empty();
}

std::string local_base_for(std::uint16_t port) { return "http://127.0.0.1:" + std::to_string(port); }

// Log lines are written after the state's lock is released: a write may wait for the log's file lock.
Result<void> begin_connect(RemoteState& state) {
  std::filesystem::path logs_dir;
  std::string line;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    RemoteFields& fields = **guard;
    fields.status = EngineStatus::Starting;
    fields.last_error.reset();
    logs_dir = fields.logs_dir;
    line = "connect start api_base=" + redact_address(fields.api_base);
  }
  (void)append_connection_log(logs_dir, line);
  return {};
}

std::string instance_token_or_empty(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  return guard ? (*guard)->instance_token : std::string();
}

// Records the chosen local address (and server.json when it changed).
Result<void> select_local_base(RemoteState& state, const std::string& chosen) {
  std::filesystem::path logs_dir;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    RemoteFields& fields = **guard;
    if (chosen != fields.api_base) {
      if (auto written = write_server_json(fields.config_path, chosen, fields.instance_token); !written) return written;
      fields.api_base = chosen;
    }
    logs_dir = fields.logs_dir;
  }
  (void)append_connection_log(logs_dir, "selected local gateway " + chosen);
  return {};
}

// The address of a running engine this shell launched: it stays where it was
// launched, even while it is slow to answer.
std::optional<std::string> held_engine_address(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard || !(*guard)->engine_process) return std::nullopt;
  const LaunchedEngine& engine = *(*guard)->engine_process;
  if (engine_has_exited(engine)) return std::nullopt;
  return engine.api_base;
}

// Who holds the port of the engine this shell launched for `base`: Ours when that
// engine does, Stranger when another process does or no such engine is held; an
// error, with the exit status, once the engine has ended.
Result<ListenerOwner> launched_engine_listener(RemoteState& state, const std::string& base) {
  pid_t engine = 0;
  {
    auto guard = state.fields.lock(kRemoteStateLockPoisoned);
    if (!guard) return std::move(guard).take_error();
    const RemoteFields& fields = **guard;
    if (!fields.engine_process || fields.engine_process->api_base != base) return ListenerOwner::Stranger;
    const auto ended = fields.engine_process->tree.peek_exit();
    if (ended && *ended) {
      return fail("本地引擎已退出（" + (*ended)->describe() + "）: 详见 " +
                  lossy_utf8(engine_stderr_log_path(fields.logs_dir).native()));
    }
    engine = fields.engine_process->tree.root();
  }
  return engine_listener_owner(base, engine, ::geteuid()).owner;
}

// One attempt: direct, then, for a remote gateway, through the proxies; the error
// gives each reason. A proxy's answer cannot speak for an engine on this machine.
Result<void> probe_bootstrap(const std::string& url, bool local) {
  const auto direct = probe_http_status(url, true);
  if (direct) return {};
  if (local) return fail("direct: " + direct.error());
  const auto proxied = probe_http_status(url, false);
  if (proxied) return {};
  return fail("direct: " + direct.error() + "; proxy: " + proxied.error());
}

// Remembers whether the engine launched for `base` answered its last wait: one that
// did not is replaced by the next connect.
void note_engine_answer(RemoteState& state, const std::string& base, bool answered) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (guard && (*guard)->engine_process && (*guard)->engine_process->api_base == base) {
    (*guard)->engine_process->unanswered = !answered;
  }
}

bool holds_unanswered_engine(RemoteState& state) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  return guard && (*guard)->engine_process && (*guard)->engine_process->unanswered;
}

// An engine whose last wait went unanswered is stopped and replaced, as a reconnect
// would, so that retrying does not wait on a hung engine again. A sign-in posting to it
// is let finish first, with the launch lock released meanwhile: the stop at quit takes it.
Result<void> stop_unanswered_engine(RemoteState& state, std::unique_lock<std::mutex>& launching) {
  if (!holds_unanswered_engine(state)) return {};
  auto no_sign_ins = state.connects->try_hold_off_sign_ins();
  if (!no_sign_ins) {
    launching.unlock();
    no_sign_ins.emplace(state.connects->hold_off_sign_ins());
    launching.lock();
  }
  auto stopped = stop_held_engine(state, StopWhich::Unanswered, launching);
  if (!stopped) return std::move(stopped).take_error();
  if (!*stopped) return {};
  std::this_thread::sleep_for(kBeforeReconnect);
  return set_engine_status(state, EngineStatus::Starting);
}

Result<void> adopt_or_launch_local_engine(RemoteState& state, const std::string& base,
                                          std::chrono::seconds local_wait) {
  // One connect at a time adopts, chooses the address and launches, and none while a stop
  // ends an engine: another connect then finds this engine held and keeps its address,
  // instead of moving to the next port while it starts, and none adopts an engine being stopped.
  std::unique_lock launching(state.launch_mutex);
  const std::string token = instance_token_or_empty(state);
  if (!token.empty()) {
    const auto route = identity_probe_route(state, base);
    if (route && engine_answers_identity(base, token, *route)) {
      note_engine_answer(state, base, true);
      return {};
    }
  }
  if (auto stopped = stop_unanswered_engine(state, launching); !stopped) return stopped;
  std::optional<std::string> chosen = held_engine_address(state);
  if (!chosen) {
    const auto port = choose_local_port();
    if (!port) {
      return fail("本地网关端口 " + std::to_string(kFirstLocalPort) + "-" + std::to_string(kLastLocalPort) +
                  " 均不可用");
    }
    chosen = local_base_for(*port);
  }
  if (auto selected = select_local_base(state, *chosen); !selected) return selected;
  if (auto spawned = spawn_local_engine(state, launching); !spawned) return spawned;
  launching.unlock();
  return wait_for_bootstrap(state, local_wait);
}

Error remote_failure(RemoteState& state, std::string message) {
  auto guard = state.fields.lock(kRemoteStateLockPoisoned);
  if (!guard) return std::move(guard).take_error();
  (*guard)->status = EngineStatus::Crashed;
  (*guard)->last_error = message;
  return fail(std::move(message));
}

Result<ServerInfo> connect_now(RemoteState& state, std::chrono::seconds local_wait) {
  if (auto begun = begin_connect(state); !begun) return std::move(begun).take_error();
  auto base = current_api_base(state);
  if (!base) return std::move(base).take_error();

  if (is_local_api_base(*base)) {
    if (auto started = adopt_or_launch_local_engine(state, *base, local_wait); !started) {
      return std::move(started).take_error();
    }
  } else if (auto answered = wait_for_bootstrap(state, kRemoteBootstrapWait); !answered) {
    return remote_failure(state, "远程引擎不可用（" + redact_address(*base) + "）: " + answered.error());
  }

  if (auto ready = set_engine_status(state, EngineStatus::Ready); !ready) return std::move(ready).take_error();
  return server_info(state);
}

}  // namespace

bool is_local_api_base(std::string_view api_base) {
  const auto parsed = url::parse(api_base);
  if (!parsed || !parsed->has_host()) return false;
  const std::string_view host = parsed->host();
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]";
}

std::optional<std::uint16_t> choose_local_port() {
  for (std::uint16_t port = kFirstLocalPort; port <= kLastLocalPort; ++port) {
    if (port_is_free(port)) return port;
  }
  return std::nullopt;
}

Result<void> wait_for_bootstrap(RemoteState& state, std::chrono::seconds timeout) {
  auto base = current_api_base(state);
  if (!base) return std::move(base).take_error();
  const std::string url = without_trailing_slashes(*base) + "/webui/bootstrap";
  // At a local base only the launched engine may answer: a request goes out only while
  // it holds the port (so one bound by someone else meanwhile gets none), and an answer
  // counts only if it still holds the port then.
  const bool local = is_local_api_base(*base);
  const auto port_holder = [&]() -> Result<ListenerOwner> {
    return local ? launched_engine_listener(state, *base) : Result<ListenerOwner>(ListenerOwner::Ours);
  };
  const auto engine_may_answer = [](ListenerOwner owner) {
    return owner == ListenerOwner::Ours || owner == ListenerOwner::Unknown;
  };
  const auto started = std::chrono::steady_clock::now();
  std::string last;
  for (;;) {
    auto holder = port_holder();
    if (!holder) return std::move(holder).take_error();
    if (std::chrono::steady_clock::now() - started >= timeout) {
      note_engine_answer(state, *base, false);
      return fail("等待本地引擎超时（" + redact_address(url) + "）: " + last);
    }
    if (!engine_may_answer(*holder)) {
      last = *holder == ListenerOwner::Nobody ? "the engine does not listen yet"
                                              : "the port is not held by the engine this shell launched";
    } else if (auto answered = probe_bootstrap(url, local); !answered) {
      last = answered.error();
    } else {
      holder = port_holder();
      if (!holder) return std::move(holder).take_error();
      if (engine_may_answer(*holder)) break;
      last = "the answer did not come from the engine this shell launched";
    }
    std::this_thread::sleep_for(kBetweenAttempts);
  }
  note_engine_answer(state, *base, true);
  if (auto ready = set_engine_status(state, EngineStatus::Ready); !ready) return ready;
  const auto logs_dir = engine_logs_dir(state);
  (void)append_connection_log(logs_dir ? *logs_dir : std::filesystem::path(), "bootstrap ok " + redact_address(url));
  return {};
}

Result<ServerInfo> connect_engine(RemoteState& state, std::chrono::seconds local_wait) {
  return as_activity(*state.connects, [&] { return connect_now(state, local_wait); });
}

Result<ServerInfo> connect_engine(RemoteState& state) { return connect_engine(state, kLocalBootstrapWait); }

Result<ServerInfo> reconnect_engine_job(RemoteState& state) {
  // One activity from the stop to the end of the connect, the pause between them included.
  return as_activity(*state.connects, [&]() -> Result<ServerInfo> {
    if (auto restarting = set_engine_status(state, EngineStatus::Restarting); !restarting) {
      return std::move(restarting).take_error();
    }
    if (auto stopped = stop_local_engine(state, SignInsPosting::Finish); !stopped) {
      return std::move(stopped).take_error();
    }
    std::this_thread::sleep_for(kBeforeReconnect);
    return connect_engine(state);
  });
}

}  // namespace harlune::remote
