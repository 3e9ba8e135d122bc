#!/usr/bin/env bash
# Starts a PostgreSQL server of our own, fills it with 1,000,000 releases and
# the indexes of a real catalog, runs the catalog benchmark and stops it.
# Takes several minutes; not part of the test command.
#   BUILD_DIR=... bash bench/catalog/run_catalog_bench.sh
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${BUILD_DIR:-$here/build}
source "$here/scripts/pg_server.sh"

root=$(mktemp -d /tmp/grooveseek-bench-pg.XXXXXX)
chmod 755 "$root"
trap 'gs_pg_stop "$root/server"; rm -rf "$root"' EXIT
password=pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
port=$(gs_pg_start "$root/server" gs_bench "$password")
gs_pg_psql "$port" gs_bench "$password" postgres -c "CREATE DATABASE bench_catalog"
echo "Filling the catalog (1,000,000 releases)..."
time gs_pg_psql "$port" gs_bench "$password" bench_catalog -f "$here/tests/catalog/catalog_schema.sql" \
  -f "$here/bench/catalog/generate_catalog.sql" -f "$here/bench/catalog/catalog_indexes.sql" >/dev/null
GS_BENCH_PG_DSN="host=127.0.0.1 port=$port user=gs_bench password=$password dbname=bench_catalog sslmode=disable" \
  "$build/bench/catalog_bench"
