#!/usr/bin/env bash
# A small local catalog for the catalog and hybrid searches: a PostgreSQL
# server of our own (scripts/pg_server.sh) on 127.0.0.1, filled with the
# benchmark's generated releases (bench/catalog/generate_catalog.sql), and
# the connection string to store in Profile ("Catalog"). The server keeps
# running after this script ends; run it again to see the string once more.
#
#   bash scripts/local_catalog.sh         make (or show) the catalog
#   bash scripts/local_catalog.sh stop    stop the server and remove its folder
#
# GS_CATALOG_RELEASES sets the number of releases (default 20000, about a
# minute); GS_LOCAL_CATALOG_DIR the folder (default
# /tmp/grooveseek-local-catalog-<uid>, readable by the server's owner).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
source "$here/scripts/pg_server.sh"

root=${GS_LOCAL_CATALOG_DIR:-/tmp/grooveseek-local-catalog-$(id -u)}
releases=${GS_CATALOG_RELEASES:-20000}
user=gs_catalog database=discogs_catalog
saved=$root/connection

if [ "${1:-}" = stop ]; then
  gs_pg_stop "$root/server"
  rm -rf "$root"
  echo "The local catalog is stopped and removed ($root)."
  exit 0
fi
if ! [[ $releases =~ ^[1-9][0-9]*$ ]]; then
  echo "GS_CATALOG_RELEASES must be a whole number of releases, not \"$releases\"" >&2
  exit 2
fi

print_dsn() {
  local port=$1 password=$2
  cat <<NOTE

The local catalog runs on 127.0.0.1:$port. Store this connection string in
Profile (section "Catalog", "Local connection (DSN)", then "Save local connection"):

  host=127.0.0.1 port=$port user=$user password=$password dbname=$database sslmode=disable

Its releases are generated: none has EBM, the search page's default style. Take
EBM out of "Styles" (its "EBM ×" under the list) or pick House or Techno there
before a catalog search.

Stop it with: bash scripts/local_catalog.sh stop
NOTE
}

# Made before and still running: the same string again.
if [ -f "$saved" ]; then
  read -r port password <"$saved"
  if gs_pg_psql "$port" "$user" "$password" "$database" -c "SELECT 1" >/dev/null 2>&1; then
    print_dsn "$port" "$password"
    exit 0
  fi
  echo "The local catalog in $root no longer answers: making it again."
  gs_pg_stop "$root/server"
  rm -rf "$root"
fi

mkdir -p "$root"
chmod 755 "$root"
password=pw-$(od -An -N8 -tx1 /dev/urandom | tr -d ' \n')
port=$(gs_pg_start "$root/server" "$user" "$password")
gs_pg_psql "$port" "$user" "$password" postgres -c "CREATE DATABASE $database"
echo "Filling the local catalog with $releases generated releases..."
gs_pg_psql "$port" "$user" "$password" "$database" -v releases="$releases" \
  -f "$here/tests/catalog/catalog_schema.sql" -f "$here/bench/catalog/generate_catalog.sql" \
  -f "$here/bench/catalog/catalog_indexes.sql" >/dev/null
(umask 077 && printf '%s %s\n' "$port" "$password" >"$saved")
print_dsn "$port" "$password"
