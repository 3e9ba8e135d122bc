#!/usr/bin/env bash
# The one test of the pages inside the real application window.
#
# in_app_test.sh build <source dir> <build dir>
#   builds the application with its pages pointed at the fake account service
#   on a fixed loopback port (the content-security policy allows that host);
# in_app_test.sh run <source dir> <build dir>
#   starts the fake and the application inside a private network namespace,
#   where the fixed ports cannot clash with anything, and signs in;
# in_app_test.sh search <source dir> <build dir> <discogs_fake_server>
#   the same with the Discogs fake on its fixed port, and a live search.
set -euo pipefail
step=$1 source_dir=$2 build_dir=$3
port=54321
account="http://127.0.0.1:$port"
discogs_port=54322

case "$step" in
build)
  export NEXT_PUBLIC_SUPABASE_URL=$account NEXT_PUBLIC_SUPABASE_ANON_KEY=test-anon-key
  cmake -S "$source_dir" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DGROOVESEEK_ACCOUNT_HOST="$account" -DGROOVESEEK_DISCOGS_API_BASE="http://127.0.0.1:$discogs_port" \
    -DGROOVESEEK_TESTS=OFF -DGROOVESEEK_BENCH=OFF >/dev/null
  cmake --build "$build_dir" --target grooveseek --parallel "${GS_JOBS:-4}"
  ;;
run)
  exec unshare --net sh -c 'ip link set lo up && exec node "$1" "$2" "$3"' _ \
    "$source_dir/tests/web/app/sign_in_in_app.mjs" "$build_dir/src/main/grooveseek" "$port"
  ;;
search)
  exec unshare --net sh -c 'ip link set lo up && exec node "$1" "$2" "$3" "$4" "$5"' _ \
    "$source_dir/tests/web/app/search_in_app.mjs" "$build_dir/src/main/grooveseek" "$port" "$4" "$discogs_port"
  ;;
*)
  echo "usage: $0 build|run|search <source dir> <build dir> [discogs_fake_server]" >&2
  exit 2
  ;;
esac
