#!/usr/bin/env bash
# Tries the whole application on this machine: starts the project's stand-in
# for the account service (tests/fakes/account_service.mjs, in memory) with an
# administrator, so that every search engine shows, builds the application
# against it (as scripts/run.sh does) and starts it. The stand-in stops with
# the application. Arguments go to the application.
#
#   bash scripts/try_local.sh
#
# GS_LOCAL_ACCOUNT_PORT sets the stand-in's port (default 54321); the build
# settings (GROOVESEEK_CATALOG_SERVER, GROOVESEEK_DISCOGS_API_BASE, GS_JOBS,
# BUILD_DIR) work as for any build.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
port=${GS_LOCAL_ACCOUNT_PORT:-54321}
service=http://127.0.0.1:$port
email=admin@example.com
password=local-admin-password

bash "$here/scripts/setup.sh"

log=$(mktemp /tmp/grooveseek-account-service.XXXXXX)
# Whatever ends this script (the application's end, Ctrl-C, a signal, even
# SIGKILL through the parent-death signal) ends the stand-in and the
# application too.
setpriv --pdeathsig TERM -- node "$here/tests/fakes/account_service.mjs" --port "$port" >"$log" 2>&1 &
fake=$!
app=
stop() {
  if [ -n "$app" ]; then kill "$app" 2>/dev/null || true; fi
  kill "$fake" 2>/dev/null || true
  rm -f "$log"
}
trap stop EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
trap 'exit 129' HUP
not_started() {
  if grep -q EADDRINUSE "$log"; then
    echo "the account-service stand-in cannot listen on 127.0.0.1:$port: another program holds that port" \
      "(an earlier try still running?). End it, or choose another port with GS_LOCAL_ACCOUNT_PORT=N." >&2
  else
    cat "$log" >&2
    echo "the account-service stand-in did not start$1" >&2
  fi
  exit 1
}
# Node may take a while to start on a loaded machine.
for _ in $(seq 1 300); do
  grep -q '"url"' "$log" && break
  kill -0 "$fake" 2>/dev/null || not_started ""
  sleep 0.1
done
grep -q '"url"' "$log" || not_started " within 30 s"
curl -fsS -X POST "$service/__fake/users" \
  -d "{\"email\": \"$email\", \"password\": \"$password\", \"profile\": {\"is_admin\": true}}" >/dev/null

echo "Building the application against $service with ${GS_JOBS:-$(nproc)} parallel jobs (GS_JOBS sets another number)"
GROOVESEEK_ACCOUNT_SERVICE=$service GS_BUILD_TARGETS=grooveseek bash "$here/scripts/build.sh"

discogs=${GROOVESEEK_DISCOGS_API_BASE:-}
if [ -n "$discogs" ]; then
  discogs_note="Stand-in: Discogs, at $discogs (GROOVESEEK_DISCOGS_API_BASE), as you run it: the live
            search, the seller search and the release look-ups go there, with the token you
            save in Profile."
else
  discogs_note="Real:     Discogs (the live search, the seller search and the release look-ups), with the
            personal access token you save in Profile."
fi
if [ -n "${UPDATER_ENDPOINTS:-}" ]; then
  updates="UPDATER_ENDPOINTS: $UPDATER_ENDPOINTS"
else
  updates="the product's manifest; UPDATER_ENDPOINTS names another"
fi
catalog=${GROOVESEEK_CATALOG_SERVER:-}
if [ -n "$catalog" ]; then
  catalog_note="the catalog server named by GROOVESEEK_CATALOG_SERVER ($catalog), as you run it."
else
  catalog_note="none in this build: the catalog and hybrid searches need a catalog connection stored in
            Profile; bash scripts/local_catalog.sh makes a small local one and prints it."
fi
cat <<NOTE

Grooveseek, tried locally:
  $discogs_note
  Real:     Bandcamp, and the check for a new version at start ($updates).
  Stand-in: the account service, at $service (tests/fakes/account_service.mjs): it keeps
            everything in memory until the application ends. Sign in as $email with
            the password $password (an administrator: every search engine shows),
            then tick the box of the Terms screen and press "Accept and continue".
  Catalog:  $catalog_note
  Secrets:  the Discogs token and the catalog connection go to the desktop's Secret Service
            (outside a desktop session, see "A Secret Service without a desktop" in README.md).

NOTE
# In the background, so that a signal to this script reaches its traps at once.
setpriv --pdeathsig TERM -- "$build/src/main/grooveseek" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=
exit "$status"
