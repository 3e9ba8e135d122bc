#!/usr/bin/env bash
# The tests of the pages inside the real application window, driven through
# WebDriver (WebKitWebDriver starts the application with --automation).
#
# in_app_test.sh <scenario> <source dir> <executable> [arguments...]
#   runs tests/web/app/<scenario>_in_app.mjs with the executable (a test
#   build: GROOVESEEK_AUTOMATION), the account port and the arguments, inside
#   a private network namespace where the fixed ports cannot clash with
#   anything. The application is told the fakes' addresses at run time: the
#   account service (its pages and content policy), the Discogs fake and the
#   catalog server. A Discogs fake server given as an argument is followed by
#   its fixed port.
set -euo pipefail
step=$1 source_dir=$2 executable=$3
shift 3
port=54321
discogs_port=54322
export GROOVESEEK_TEST_ACCOUNT_SERVICE="http://127.0.0.1:$port" GROOVESEEK_TEST_ACCOUNT_KEY=test-anon-key \
  GROOVESEEK_TEST_DISCOGS_API="http://127.0.0.1:$discogs_port" GROOVESEEK_TEST_CATALOG_SERVER="http://127.0.0.1:54324"

script="$source_dir/tests/web/app/${step}_in_app.mjs"
if [ ! -f "$script" ]; then
  echo "usage: $0 <scenario> <source dir> <executable> [arguments...]" >&2
  exit 2
fi
args=()
for arg in "$@"; do
  args+=("$arg")
  case "$arg" in */discogs_fake_server) args+=("$discogs_port") ;; esac
done
if [ "$step" = catalog ]; then
  # The test PostgreSQL listens outside the namespace: reach it through a socket.
  bridge_dir=$(mktemp -d)
  node "$source_dir/tests/web/app/socket_bridge.mjs" "$bridge_dir/pg" "${GS_PG_PORT:?the catalog test needs the test PostgreSQL}" \
    >"$bridge_dir/out" &
  bridge=$!
  trap 'kill "$bridge" 2>/dev/null; rm -rf "$bridge_dir"' EXIT
  # Node may take long to start on a loaded machine: wait for the bridge itself.
  until grep -q ready "$bridge_dir/out"; do
    kill -0 "$bridge" 2>/dev/null || { echo "the socket bridge to the test PostgreSQL did not start" >&2; exit 1; }
    sleep 0.1
  done
  args+=("$bridge_dir/pg")
fi
status=0
unshare --net sh -c 'ip link set lo up && exec node "$@"' _ \
  "$script" "$executable" "$port" "${args[@]+"${args[@]}"}" || status=$?
exit "$status"
