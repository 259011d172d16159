#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build and the tests need; with the
# argument "run", only what building and running the app with the stand-in engine
# needs (make run). Does nothing when everything is already present.
set -euo pipefail

case "${1:-all}" in
  run) with_tests=0 label="make run" ;;
  all) with_tests=1 label="make deps" ;;
  *)
    echo "usage: $0 [run]" >&2
    exit 2
    ;;
esac

# Runs a command with its output kept aside; shows that output only when the command fails.
quietly() {
  local output status=0
  output=$(mktemp)
  "$@" >"$output" 2>&1 || status=$?
  if ((status)); then
    cat "$output" >&2
    echo "$label: '$*' failed with status $status" >&2
  fi
  rm -f "$output"
  return "$status"
}

# The app, the stand-in engine, and make run's own Xvfb and screenshot without a display.
packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libidn2-dev libcpp-httplib-dev
  curl xvfb xauth dbus-x11 adwaita-icon-theme imagemagick
  fonts-wqy-microhei
)
if ((with_tests)); then
  packages+=(libgtest-dev libgmock-dev libbenchmark-dev xdotool chromium at-spi2-core libatspi2.0-dev)
  # The boot-page tests run on Node.js; any Node.js with npm will do.
  if ! command -v npm >/dev/null 2>&1; then packages+=(nodejs npm); fi
fi

missing=()
for pkg in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$pkg")
  fi
done

if ((${#missing[@]})); then
  if [ "$(id -u)" -eq 0 ]; then
    as_root=()
  elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
  else
    echo "$label: these Debian packages are missing: ${missing[*]}" >&2
    echo "$label: run '$label' as root, or install them with apt-get yourself." >&2
    exit 1
  fi
  echo "$label: installing ${missing[*]}"
  quietly "${as_root[@]}" apt-get update -qq
  quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Playwright drives Debian's Chromium for the boot-page tests; it never downloads a browser.
here=$(cd "$(dirname "$0")/.." && pwd)
if ((with_tests)) && [ -f "$here/tests/page/package.json" ] && [ ! -d "$here/tests/page/node_modules/playwright-core" ]; then
  echo "$label: installing the page-test modules"
  (cd "$here/tests/page" && quietly npm ci --no-audit --no-fund)
fi
