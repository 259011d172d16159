#!/usr/bin/env bash
# Installs the Debian packages and npm modules the build and the tests need.
# Does nothing when everything is already present.
set -euo pipefail

# Runs a command with its output kept aside; shows that output only when the command fails.
quietly() {
  local output status=0
  output=$(mktemp)
  "$@" >"$output" 2>&1 || status=$?
  if ((status)); then
    cat "$output" >&2
    echo "make deps: '$*' failed with status $status" >&2
  fi
  rm -f "$output"
  return "$status"
}

packages=(
  build-essential cmake pkg-config
  libgtk-3-dev libwebkit2gtk-4.1-dev nlohmann-json3-dev libidn2-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  curl xvfb xauth dbus-x11 adwaita-icon-theme xdotool imagemagick chromium
  at-spi2-core libatspi2.0-dev
  fonts-wqy-microhei
)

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
    echo "make deps: these Debian packages are missing: ${missing[*]}" >&2
    echo "make deps: run 'make deps' as root, or install them with apt-get yourself." >&2
    exit 1
  fi
  echo "make deps: installing ${missing[*]}"
  quietly "${as_root[@]}" apt-get update -qq
  quietly "${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# Playwright drives Debian's Chromium for the boot-page tests; it never downloads a browser.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/tests/page/package.json" ] && [ ! -d "$here/tests/page/node_modules/playwright-core" ]; then
  echo "make deps: installing the page-test modules"
  (cd "$here/tests/page" && quietly npm ci --no-audit --no-fund)
fi
