#!/usr/bin/env bash
# Installs what is missing, builds everything, and runs every test.
#
# The tests get private folders, their own X display (Xvfb), their own
# D-Bus session with an unlocked gnome-keyring and their own PostgreSQL
# servers, so nothing of the real desktop session is touched.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}

bash "$here/scripts/setup.sh"
# Each test is compiled once: the plain build holds the application, the
# window, application and page tests and the benchmarks; every warning fails
# it (and so CI). Its application is a test build that the in-app page tests
# drive as built (--automation, the fakes' addresses given at run time).
# Line tables only (-g1): no test reads more of the debug information, and it
# compiles and links in less time than -g.
bash "$here/scripts/build.sh" -DGROOVESEEK_WARNINGS_AS_ERRORS=ON -DGROOVESEEK_UNIT_TESTS=OFF -DGROOVESEEK_AUTOMATION=ON \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG"
# The display-free tests are built and run only under AddressSanitizer and
# UndefinedBehaviorSanitizer: no window layer, pages or benchmarks. -O1 with
# line tables only: half the compile time of -O2 -g, and reports keep their lines.
# Sources compiled in batches (unity): about two thirds of the time; the plain
# build compiles each source alone, so a missing include still fails CI.
sanitized=${SANITIZE_BUILD_DIR:-$build-sanitize}
BUILD_DIR=$sanitized bash "$here/scripts/build.sh" \
  -DGROOVESEEK_SANITIZE=ON -DGROOVESEEK_WINDOW=OFF -DGROOVESEEK_BENCH=OFF -DGROOVESEEK_UNIT_TESTS=ON \
  -DGROOVESEEK_UNITY_BUILD=ON \
  -DGROOVESEEK_WARNINGS_AS_ERRORS=OFF \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -g1 -DNDEBUG"

export GS_TEST_ROOT
GS_TEST_ROOT=$(mktemp -d /tmp/grooveseek-tests.XXXXXX)
export HOME=$GS_TEST_ROOT/home XDG_DATA_HOME=$GS_TEST_ROOT/data XDG_CACHE_HOME=$GS_TEST_ROOT/cache \
  XDG_CONFIG_HOME=$GS_TEST_ROOT/config XDG_RUNTIME_DIR=$GS_TEST_ROOT/runtime
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CACHE_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
export GS_ARTIFACTS=${GS_ARTIFACTS:-$build/test-artifacts}
mkdir -p "$GS_ARTIFACTS"

source "$here/scripts/pg_server.sh"
pg_root=$(mktemp -d /tmp/grooveseek-pg.XXXXXX)
chmod 755 "$pg_root"

pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  gs_pg_stop "$pg_root/plain"
  gs_pg_stop "$pg_root/tls"
  rm -rf "$GS_TEST_ROOT" "$pg_root"
}
trap cleanup EXIT

# Two catalogs on 127.0.0.1 with the test schema and seed: one plain, one
# that speaks only TLS with a certificate of a test CA.
export GS_PG_USER=gs_catalog GS_PG_DATABASE=discogs_catalog GS_REQUIRE_PG=1
GS_PG_PASSWORD=pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
export GS_PG_PASSWORD
gs_pg_make_certs "$pg_root/certs"
export GS_PG_CA=$pg_root/certs/ca.crt GS_PG_OTHER_CA=$pg_root/certs/other-ca.crt
GS_PG_PORT=$(gs_pg_start "$pg_root/plain" "$GS_PG_USER" "$GS_PG_PASSWORD")
GS_PG_TLS_PORT=$(gs_pg_start "$pg_root/tls" "$GS_PG_USER" "$GS_PG_PASSWORD" "$pg_root/certs/server.crt" \
  "$pg_root/certs/server.key")
export GS_PG_PORT GS_PG_TLS_PORT
for pg_port in "$GS_PG_PORT" "$GS_PG_TLS_PORT"; do
  PGSSLMODE=prefer gs_pg_psql "$pg_port" "$GS_PG_USER" "$GS_PG_PASSWORD" postgres -c "CREATE DATABASE $GS_PG_DATABASE"
  PGSSLMODE=prefer gs_pg_psql "$pg_port" "$GS_PG_USER" "$GS_PG_PASSWORD" "$GS_PG_DATABASE" \
    -f "$here/tests/catalog/catalog_schema.sql" -f "$here/tests/catalog/catalog_seed.sql" >/dev/null
done

# A display of our own for the window tests.
exec {displayfd}<> <(:)
Xvfb -displayfd "$displayfd" -screen 0 1920x1200x24 -nolisten tcp >"$GS_TEST_ROOT/xvfb.log" 2>&1 &
pids+=($!)
read -r -t 30 display_number <&"$displayfd"
export DISPLAY=:$display_number

# Every test runs inside one private D-Bus session with an unlocked keyring;
# the keyring tests fail, rather than skip, when it does not answer.
export GS_REQUIRE_KEYRING=1
export jobs=${GS_JOBS:-$(nproc)}
dbus-run-session -- bash -c '
  printf "grooveseek-test" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
  status=0
  rm -f "$1/Testing/Temporary/LastTestsFailed.log" "$2/Testing/Temporary/LastTestsFailed.log"
  (cd "$1" && ctest --output-on-failure --timeout 900 -j "$jobs") || status=1
  echo "Display-free tests under AddressSanitizer and UndefinedBehaviorSanitizer:"
  (cd "$2" && ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --output-on-failure --timeout 900 -j "$jobs") || status=1
  # The failures again at the end, where a short tail of the log still shows them.
  bash "$3/scripts/failed_tests.sh" plain "$1"
  bash "$3/scripts/failed_tests.sh" sanitized "$2"
  exit "$status"
' _ "$build" "$sanitized" "$here"
