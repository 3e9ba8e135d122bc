#!/usr/bin/env bash
# The tests of the pages inside the real application window, driven through
# WebDriver (WebKitWebDriver starts the application with --automation).
#
# in_app_test.sh build <source dir> <build dir>
#   builds the application with its pages pointed at the fake account service
#   on a fixed loopback port (the content-security policy allows that host),
#   its Discogs requests at the Discogs fake on another, its catalog server
#   requests at a third, and the automation switch that only test builds have;
# in_app_test.sh <scenario> <source dir> <build dir> [arguments...]
#   runs tests/web/app/<scenario>_in_app.mjs with the executable, the account
#   port and the arguments, inside a private network namespace where the
#   fixed ports cannot clash with anything. A Discogs fake server given as an
#   argument is followed by its fixed port.
set -euo pipefail
step=$1 source_dir=$2 build_dir=$3
shift 3
port=54321
account="http://127.0.0.1:$port"
discogs_port=54322
catalog_server="http://127.0.0.1:54324"

case "$step" in
build)
  export NEXT_PUBLIC_SUPABASE_URL=$account NEXT_PUBLIC_SUPABASE_ANON_KEY=test-anon-key \
    NEXT_PUBLIC_CATALOG_SERVER_URL=$catalog_server
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGROOVESEEK_ACCOUNT_HOST="$account" -DGROOVESEEK_DISCOGS_API_BASE="http://127.0.0.1:$discogs_port" \
    -DGROOVESEEK_AUTOMATION=ON -DGROOVESEEK_TESTS=OFF -DGROOVESEEK_BENCH=OFF >/dev/null
  cmake --build "$build_dir" --target grooveseek --parallel "${GS_JOBS:-4}"
  ;;
*)
  script="$source_dir/tests/web/app/${step}_in_app.mjs"
  if [ ! -f "$script" ]; then
    echo "usage: $0 build|<scenario> <source dir> <build dir> [arguments...]" >&2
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
    "$script" "$build_dir/src/main/grooveseek" "$port" "${args[@]+"${args[@]}"}" || status=$?
  exit "$status"
  ;;
esac
