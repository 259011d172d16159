#!/usr/bin/env bash
# Runs a command under its own X server (Xvfb, a free display) and its own session
# bus, with a private HOME and XDG directories, and cleans up after it.
# Usage: run-xvfb.sh COMMAND [ARGS...]   (RUN_XVFB_KEEP=1 keeps the private folder)
set -euo pipefail

work=$(mktemp -d "${TMPDIR:-/tmp}/harlune-xvfb.XXXXXX")
xvfb_pid=""
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  if [ "${RUN_XVFB_KEEP:-}" = 1 ]; then
    echo "run-xvfb: kept $work" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

source "$(dirname "$0")/../../scripts/xvfb.sh"
start_xvfb "$work" 1440x960x24 run-xvfb

mkdir -p "$work/home" "$work/data" "$work/config" "$work/cache" "$work/runtime"
chmod 700 "$work/runtime"
export HOME="$work/home"
export XDG_DATA_HOME="$work/data"
export XDG_CONFIG_HOME="$work/config"
export XDG_CACHE_HOME="$work/cache"
export XDG_RUNTIME_DIR="$work/runtime"
export WEBKIT_DISABLE_COMPOSITING_MODE=1
export NO_AT_BRIDGE=1
unset DBUS_SESSION_BUS_ADDRESS

status=0
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@" || status=$?
else
  "$@" || status=$?
fi
exit "$status"
