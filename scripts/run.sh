#!/usr/bin/env bash
# Starts build/harlune-desktop with the stand-in engine (unless HARLUNE_SIDECAR names
# another) and private data under build/run/. With a display the app runs in the
# foreground. Without one it runs under its own Xvfb until the Web UI has loaded,
# build/screenshot.png is taken, and the app is ended with SIGTERM, which also ends
# the engine; the script then checks that nothing it started is left running.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${BUILD_DIR:-$root/build}" && pwd)
app=$build/harlune-desktop
if [ ! -x "$app" ]; then
  echo "make run: $app is missing; build it with 'make build'" >&2
  exit 1
fi
if [ -z "${HARLUNE_SIDECAR:-}" ]; then
  HARLUNE_SIDECAR=$build/tools/stand-in-engine/stand-in-engine
  if [ ! -x "$HARLUNE_SIDECAR" ]; then
    echo "make run: the stand-in engine $HARLUNE_SIDECAR is missing; build it with 'make build'" >&2
    exit 1
  fi
fi
export HARLUNE_SIDECAR

run_dir=$build/run
mkdir -p "$run_dir/data" "$run_dir/cache" "$run_dir/harlune-home"
export XDG_DATA_HOME=$run_dir/data
export XDG_CACHE_HOME=$run_dir/cache
export HARLUNE_HOME=$run_dir/harlune-home
echo "make run: engine $HARLUNE_SIDECAR, data under $run_dir" >&2

if [ -n "${DISPLAY:-}" ]; then
  exec "$app" "$@"
fi

screenshot=$build/screenshot.png
log=$run_dir/harlune-desktop.log
patience_s=${RUN_PATIENCE_S:-150}
xvfb_pid=""
app_pid=""

stop_app() {
  [ -n "$app_pid" ] || return 0
  kill -TERM "$app_pid" 2>/dev/null || true
  for _ in $(seq 1 150); do
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$app_pid" 2>/dev/null; then
    echo "make run: the app did not end on SIGTERM; killing it" >&2
    kill -KILL "$app_pid" 2>/dev/null || true
  fi
  wait "$app_pid" 2>/dev/null || true
  app_pid=""
}
cleanup() {
  stop_app
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
}
trap cleanup EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

source "$root/scripts/xvfb.sh"
start_xvfb "$run_dir" 1440x900x24 "make run"
export WEBKIT_DISABLE_COMPOSITING_MODE=1 NO_AT_BRIDGE=1
echo "make run: no display; running under Xvfb on $DISPLAY, log in $log" >&2

# A session bus of its own that ends with the app; the app's pid comes back through a file.
unset DBUS_SESSION_BUS_ADDRESS
pid_file=$run_dir/app.pid
rm -f "$pid_file"
if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- sh -c 'echo $$ >"$1"; exec "$2"' sh "$pid_file" "$app" 2>"$log" &
else
  sh -c 'echo $$ >"$1"; exec "$2"' sh "$pid_file" "$app" 2>"$log" &
fi
runner_pid=$!
for _ in $(seq 1 100); do
  [ -s "$pid_file" ] && break
  sleep 0.05
done
app_pid=$(cat "$pid_file" 2>/dev/null || true)
if [ -z "$app_pid" ]; then
  echo "make run: the app did not start" >&2
  exit 1
fi

# The Web UI has loaded when the page the window was sent to has finished loading,
# after it was sent there.
webui_loaded() {
  local url
  url=$(sed -n 's/^harlune-desktop: navigate → //p' "$log" | head -n 1)
  [ -n "$url" ] && sed -n '/^harlune-desktop: navigate → /,$p' "$log" |
    grep -qxF "harlune-desktop: page load finished $url"
}

outcome=""
for _ in $(seq 1 $((patience_s * 10))); do
  if webui_loaded; then outcome=webui; break; fi
  if grep -q "harlune-desktop: auto-connect failed" "$log"; then outcome=failed; break; fi
  if ! kill -0 "$app_pid" 2>/dev/null; then outcome=ended; break; fi
  sleep 0.1
done
case "$outcome" in
  webui) echo "make run: the Web UI has loaded" >&2 ;;
  failed) echo "make run: connecting failed; the screenshot shows the boot page's error" >&2 ;;
  ended)
    echo "make run: the app ended early:" >&2
    grep "harlune" "$log" >&2 || true
    app_pid=""
    exit 1
    ;;
  *) echo "make run: no Web UI after ${patience_s}s" >&2 ;;
esac

# Let the page render and the overlay go before the picture is taken.
sleep 2
if command -v import >/dev/null 2>&1; then
  import -display "$DISPLAY" -window root "$screenshot"
else
  xwd -display "$DISPLAY" -root -silent | convert xwd:- "$screenshot"
fi
echo "make run: wrote $screenshot" >&2

# The engine runs in a process group of its own: note the groups of the app's children.
app_pgid=$(ps -o pgid= -p "$app_pid" | tr -d ' ')
children=$(pgrep -P "$app_pid" || true)
engine_groups=""
for child in $children; do
  group=$(ps -o pgid= -p "$child" 2>/dev/null | tr -d ' ' || true)
  if [ -n "$group" ] && [ "$group" != "$app_pgid" ]; then engine_groups="$engine_groups $group"; fi
done

stop_app
wait "$runner_pid" 2>/dev/null || true
grep "harlune-desktop" "$log" >&2 || true

# Running, not just a zombie that an init without reaping still lists.
running() {
  local state
  state=$(ps -o stat= -p "$1" 2>/dev/null || true)
  [ -n "$state" ] && [ "${state#Z}" = "$state" ]
}
left=""
for _ in $(seq 1 50); do
  left=""
  for pid in $children $(for group in $engine_groups; do pgrep -g "$group" || true; done); do
    if running "$pid"; then left="$left $pid"; fi
  done
  left=$(echo "$left" | xargs)
  if [ -z "$left" ]; then break; fi
  sleep 0.1
done
if [ -n "$left" ]; then
  echo "make run: processes left behind: $left" >&2
  ps -o pid,pgid,cmd -p "$(echo "$left" | tr ' ' ',')" >&2 || true
  exit 1
fi
echo "make run: the app and its engine have ended" >&2
[ "$outcome" = webui ]
