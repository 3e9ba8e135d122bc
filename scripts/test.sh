#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"

# Private folders: tests never touch the real home or desktop session.
export GS_TEST_ROOT
GS_TEST_ROOT=$(mktemp -d /tmp/grooveseek-tests.XXXXXX)
trap 'rm -rf "$GS_TEST_ROOT"' EXIT
export HOME=$GS_TEST_ROOT/home XDG_DATA_HOME=$GS_TEST_ROOT/data XDG_CACHE_HOME=$GS_TEST_ROOT/cache \
  XDG_CONFIG_HOME=$GS_TEST_ROOT/config XDG_RUNTIME_DIR=$GS_TEST_ROOT/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"

cd "$build"
ctest --output-on-failure --timeout 600 -j "$(nproc)"
