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
# Every warning fails the build here (and so in CI).
bash "$here/scripts/build.sh" -DGROOVESEEK_WARNINGS_AS_ERRORS=ON
# The display-free tests once more, under AddressSanitizer and
# UndefinedBehaviorSanitizer: no window layer, pages or benchmarks.
sanitized=${SANITIZE_BUILD_DIR:-$build-sanitize}
BUILD_DIR=$sanitized bash "$here/scripts/build.sh" \
  -DGROOVESEEK_SANITIZE=ON -DGROOVESEEK_WINDOW=OFF -DGROOVESEEK_BENCH=OFF -DGROOVESEEK_WARNINGS_AS_ERRORS=OFF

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
  status=0
  (cd "$1" && ctest --output-on-failure --timeout 900 -j "$(nproc)") || status=1
  echo "Display-free tests under AddressSanitizer and UndefinedBehaviorSanitizer:"
  (cd "$2" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 900 -j "$(nproc)" -LE web) || status=1
  exit "$status"
' _ "$build" "$sanitized"
