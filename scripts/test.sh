#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test.
#
# The tests get private folders, their own X display (Xvfb) and their own
# D-Bus session with an unlocked gnome-keyring, so nothing of the real desktop
# session is touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"

export GS_TEST_ROOT
GS_TEST_ROOT=$(mktemp -d /tmp/grooveseek-tests.XXXXXX)
export HOME=$GS_TEST_ROOT/home XDG_DATA_HOME=$GS_TEST_ROOT/data XDG_CACHE_HOME=$GS_TEST_ROOT/cache \
  XDG_CONFIG_HOME=$GS_TEST_ROOT/config XDG_RUNTIME_DIR=$GS_TEST_ROOT/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GS_ARTIFACTS=${GS_ARTIFACTS:-$build/test-artifacts}
mkdir -p "$GS_ARTIFACTS"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$GS_TEST_ROOT"
}
trap cleanup EXIT

# A display of our own for the window tests.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1920x1200x24 -nolisten tcp >"$GS_TEST_ROOT/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display_number <&"$displayfd"
export DISPLAY=:$display_number

# Every test runs inside one private D-Bus session with an unlocked keyring;
# the keyring tests fail, rather than skip, when it does not answer.
export GS_REQUIRE_KEYRING=1
dbus-run-session -- bash -c '
  printf "grooveseek-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  cd "$1" && ctest --output-on-failure --timeout 900 -j "$(nproc)"
' _ "$build"
