#pragma once
// Bringing the gateway up: adopt or launch a local engine, or wait for a remote one.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

#include "base/result.hpp"
#include "build_settings.hpp"
#include "remote/remote_state.hpp"

namespace harlune::remote {

// The range a local engine is started on (cmake/BuildSettings.cmake).
inline constexpr std::uint16_t kFirstLocalPort = build_settings::LOCAL_GATEWAY_FIRST_PORT;
inline constexpr std::uint16_t kLastLocalPort = build_settings::LOCAL_GATEWAY_LAST_PORT;

// True for 127.0.0.1, localhost and [::1] as the URL parser serialises the host.
bool is_local_api_base(std::string_view api_base);

// The first port of the local range on which a listener on 127.0.0.1 can be opened and
// no listener of anyone could take a connection to 127.0.0.1.
std::optional<std::uint16_t> choose_local_port();

// Probes {api_base}/webui/bootstrap until it answers: direct, then, for a remote
// base, through proxies; the deadline is checked only when an attempt begins. At a local
// address only the engine this shell launched there counts: no request goes to a
// port another process holds, an answer counts only while the engine holds the
// port, and once the engine has ended the wait fails at once with its exit status.
Result<void> wait_for_bootstrap(RemoteState& state, std::chrono::seconds timeout);

// Local base: adopts an engine of this installation (only from a listener of
// this user), or keeps the address of the running engine it launched, or
// launches one on a free port; then waits 90 s for it. A launched engine whose
// last wait ended unanswered is first stopped (after the sign-ins posting to it) and replaced. Remote base: waits
// briefly and records a failure as Crashed.
Result<ServerInfo> connect_engine(RemoteState& state);
// The same with another wait for a launched local engine.
Result<ServerInfo> connect_engine(RemoteState& state, std::chrono::seconds local_wait);

// Stops the local engine once the sign-ins posting to it have handed their session
// pages over, pauses, connects again.
Result<ServerInfo> reconnect_engine_job(RemoteState& state);

}  // namespace harlune::remote
