#!/usr/bin/env bash
# account_service_setting_test.sh SOURCE_DIR
# Configures a build (no compiling) with GROOVESEEK_ACCOUNT_SERVICE alone and
# checks that it reaches all three places: the pages' address and key and the
# content policy's host; likewise GROOVESEEK_CATALOG_SERVER (the pages'
# address and the policy's catalog host) and GROOVESEEK_DISCOGS_API_BASE, all
# from the environment; and that the pages' export depends on the record of
# the values it embeds. Then the same settings as CMake options, the
# environment winning over an option, a build without any of them, and a
# malformed address of each, which fails the configuration naming it.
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

# configure DIR [cmake arguments...], without any of the settings in the environment
# unless given before it (env NAME=VALUE configure ...).
configure() {
  local dir=$1
  shift
  mkdir -p "$dir"
  cmake -S "$source_dir" -B "$dir" -G Ninja -DGROOVESEEK_TESTS=OFF -DGROOVESEEK_BENCH=OFF "$@" >"$dir/configure.log" 2>&1
}
unset GROOVESEEK_ACCOUNT_SERVICE GROOVESEEK_CATALOG_SERVER GROOVESEEK_DISCOGS_API_BASE

# As options, spaces and trailing slashes dropped; the Discogs address may carry a path.
if configure "$build/options" "-DGROOVESEEK_ACCOUNT_SERVICE= $service// " -DGROOVESEEK_CATALOG_SERVER=$catalog/ \
  -DGROOVESEEK_DISCOGS_API_BASE=$discogs/api/; then
  ninja_file=$build/options/build.ninja
  expect "the pages' address from the option" "NEXT_PUBLIC_SUPABASE_URL=$service " "$ninja_file"
  expect "the policy's host from the option" "-DGROOVESEEK_ACCOUNT_HOST=\\\"$service\\\"" "$ninja_file"
  expect "the pages' catalog server from the option" "NEXT_PUBLIC_CATALOG_SERVER_URL=$catalog " "$ninja_file"
  expect "the policy's catalog host from the option" "-DGROOVESEEK_CATALOG_SERVER=\\\"$catalog\\\"" "$ninja_file"
  expect "the Discogs API address from the option" "-DGROOVESEEK_DISCOGS_API_BASE=\\\"$discogs/api\\\"" "$ninja_file"
else
  cat "$build/options/configure.log"
  status=1
fi

# The environment wins over the option, in the same build folder.
if GROOVESEEK_CATALOG_SERVER=http://127.0.0.1:1 GROOVESEEK_DISCOGS_API_BASE=http://127.0.0.1:2 configure "$build/options"; then
  ninja_file=$build/options/build.ninja
  expect "the environment's catalog server over the option" "NEXT_PUBLIC_CATALOG_SERVER_URL=http://127.0.0.1:1 " "$ninja_file"
  expect "the environment's Discogs address over the option" "-DGROOVESEEK_DISCOGS_API_BASE=\\\"http://127.0.0.1:2\\\"" "$ninja_file"
else
  cat "$build/options/configure.log"
  status=1
fi

# None of them: the product's account host, no catalog server, the Discogs API itself.
if configure "$build/none"; then
  ninja_file=$build/none/build.ninja
  expect "no catalog host" "-DGROOVESEEK_CATALOG_SERVER=\\\"\\\"" "$ninja_file"
  expect "no Discogs address of the build's own" "-DGROOVESEEK_DISCOGS_API_BASE=\\\"\\\"" "$ninja_file"
  expect "no catalog server for the settings step" "-DCATALOG_SERVER= " "$ninja_file"
  for forced in NEXT_PUBLIC_CATALOG_SERVER_URL= NEXT_PUBLIC_SUPABASE_URL=; do
    if grep -qF -- "$forced" "$ninja_file"; then
      echo "a build without the settings forces $forced"
      status=1
    fi
  done
else
  cat "$build/none/configure.log"
  status=1
fi

# A malformed address fails the configuration with the setting's name and the form it takes.
while IFS='|' read -r name value text; do
  dir=$build/bad-$name
  if configure "$dir" "-D$name=$value"; then
    echo "$name=$value was accepted"
    status=1
  elif ! tr -s ' \n' ' ' <"$dir/configure.log" | grep -qF -- "$name is \"$value\": give $text"; then
    echo "$name=$value: the configuration failed without saying why:"
    cat "$dir/configure.log"
    status=1
  fi
done <<'CASES'
GROOVESEEK_ACCOUNT_SERVICE|http://127.0.0.1:54321/auth|the service's address as http://host:port or https://host, without a path
GROOVESEEK_CATALOG_SERVER|ftp://127.0.0.1:54324|the server's address as http://host:port or https://host, without a path
GROOVESEEK_DISCOGS_API_BASE|http://me@127.0.0.1:54322|the API's address as http://host:port or https://host
CASES
exit "$status"
