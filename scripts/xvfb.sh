# Sourced by the scripts that need a private X server.
# start_xvfb DIR GEOMETRY WHO: starts Xvfb on a free display (it picks one itself and
# names it once it accepts clients), sets xvfb_pid and exports DISPLAY; exits with a
# message naming WHO when the server does not start.
start_xvfb() {
  local dir=$1 geometry=$2 who=$3
  rm -f "$dir/xvfb.display"
  # -noreset: by default the server resets when its last client leaves, and a client
  # that connects during that reset is accepted but never served (it hangs in XOpenDisplay).
  Xvfb -displayfd 3 -screen 0 "$geometry" -nolisten tcp -noreset 3>"$dir/xvfb.display" 2>"$dir/xvfb.log" &
  xvfb_pid=$!
  for _ in $(seq 1 200); do
    [ -s "$dir/xvfb.display" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  if [ ! -s "$dir/xvfb.display" ]; then
    echo "$who: Xvfb did not start:" >&2
    cat "$dir/xvfb.log" >&2
    exit 1
  fi
  export DISPLAY=":$(head -n 1 "$dir/xvfb.display")"
}
