#!/usr/bin/env bash
# Runs a command in a network namespace of its own, with only a loopback device,
# so the engine's fixed ports (8766-8799) belong to this run alone and another
# suite's gateway on the same machine cannot answer our probes. Where namespaces
# are not allowed the command runs as it is (the CTest lock engine_ports still
# keeps this project's own tests apart).
# Usage: run-isolated.sh COMMAND [ARGS...]
set -euo pipefail

ip_tool=$(command -v ip || echo /usr/sbin/ip)
namespace=(unshare --net)
[ "$(id -u)" = 0 ] || namespace+=(--map-root-user)

if "${namespace[@]}" "$ip_tool" link set lo up 2>/dev/null; then
  exec "${namespace[@]}" bash -c '"$0" link set lo up && exec "$@"' "$ip_tool" "$@"
fi
echo "run-isolated: no network namespace here; running on the shared loopback" >&2
exec "$@"
