#!/usr/bin/env bash
# account_service_setting_test.sh SOURCE_DIR
# Configures a build (no compiling) with GROOVESEEK_ACCOUNT_SERVICE alone and
# checks that it reaches all three places: the pages' address and key and the
# content policy's host; likewise GROOVESEEK_CATALOG_SERVER (the pages'
# address and the policy's catalog host) and GROOVESEEK_DISCOGS_API_BASE, all
# from the environment; and that the pages' export depends on the record of
# the values it embeds.
set -euo pipefail
source_dir=$1
build=$(mktemp -d)
trap 'rm -rf "$build"' EXIT
service=http://127.0.0.1:54321
catalog=http://127.0.0.1:54324
discogs=http://127.0.0.1:54322

GROOVESEEK_ACCOUNT_SERVICE=$service/ GROOVESEEK_CATALOG_SERVER=$catalog GROOVESEEK_DISCOGS_API_BASE=$discogs/ cmake -S "$source_dir" -B "$build" -G Ninja -DGROOVESEEK_TESTS=OFF \
  -DGROOVESEEK_BENCH=OFF >"$build/configure.log" 2>&1 || { cat "$build/configure.log"; exit 1; }

status=0
expect() {  # expect WHAT TEXT FILE
  if ! grep -qF -- "$2" "$3"; then
    echo "missing: $1 ($2)"
    status=1
  fi
}
expect "the pages' address" "NEXT_PUBLIC_SUPABASE_URL=$service " "$build/build.ninja"
expect "the pages' key" "NEXT_PUBLIC_SUPABASE_ANON_KEY=test-anon-key " "$build/build.ninja"
expect "the policy's host" "-DGROOVESEEK_ACCOUNT_HOST=\\\"$service\\\"" "$build/build.ninja"
expect "the host the settings step checks against" "-DPOLICY_HOST=$service " "$build/build.ninja"
expect "the pages' catalog server" "NEXT_PUBLIC_CATALOG_SERVER_URL=$catalog " "$build/build.ninja"
expect "the policy's catalog host" "-DGROOVESEEK_CATALOG_SERVER=\\\"$catalog\\\"" "$build/build.ninja"
expect "the catalog server the settings step checks against" "-DCATALOG_SERVER=$catalog " "$build/build.ninja"
expect "the Discogs API address" "-DGROOVESEEK_DISCOGS_API_BASE=\\\"$discogs\\\"" "$build/build.ninja"

inputs=$(cd "$build" && ninja -t query web/frontend/export.stamp)
if ! grep -q "page_settings.env" <<<"$inputs"; then
  echo "the pages' export does not depend on web/frontend/page_settings.env:"
  echo "$inputs" | head -5
  status=1
fi
exit "$status"
