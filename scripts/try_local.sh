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
# BUILD_DIR) work as for any build. Ctrl-C, or SIGTERM to this script, ends
# the application, the stand-in and the script.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
port=${GS_LOCAL_ACCOUNT_PORT:-54321}
service=http://127.0.0.1:$port
email=admin@example.com
password=local-admin-password
# The administrator is the same user at every start: the Discogs token saved in
# Profile is stored per user id, so the next start finds it again.
admin_id=6f0c2a4e-7b1d-4c3e-9a5f-000000000001
# Started in the background, a program would inherit Ctrl-C's signals as
# ignored (a script has no job control): each gets them back at their defaults.
with_signals() {
  env --default-signal=INT,QUIT setpriv --pdeathsig TERM -- "$@"
}

bash "$here/scripts/setup.sh"

log=$(mktemp /tmp/grooveseek-account-service.XXXXXX)
# Whatever ends this script (the application's end, Ctrl-C, a signal, even
# SIGKILL through the parent-death signal) ends the stand-in and the
# application too.
with_signals node "$here/tests/fakes/account_service.mjs" --port "$port" >"$log" 2>&1 &
fake=$!
app=
# Ends each process that is left, SIGKILL for one still there after 5 s.
end_processes() {
  local pid alive
  for pid in "$@"; do kill "$pid" 2>/dev/null || true; done
  for _ in $(seq 1 50); do
    alive=
    for pid in "$@"; do kill -0 "$pid" 2>/dev/null && alive=1; done
    [ -z "$alive" ] && return
    sleep 0.1
  done
  for pid in "$@"; do kill -KILL "$pid" 2>/dev/null || true; done
}
stop() {
  end_processes ${app:+"$app"} "$fake"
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
  -d "{\"id\": \"$admin_id\", \"email\": \"$email\", \"password\": \"$password\", \"profile\": {\"is_admin\": true}}" >/dev/null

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
            The administrator is the same user at every start: a token saved in
            Profile is found again.
  Catalog:  $catalog_note
  Secrets:  the Discogs token and the catalog connection go to the desktop's Secret Service
            (outside a desktop session, see "A Secret Service without a desktop" in README.md).

NOTE
# In the background, so that a signal to this script reaches its traps at once;
# Ctrl-C reaches the application itself too.
with_signals "$build/src/main/grooveseek" "$@" &
app=$!
status=0
wait "$app" || status=$?
app=
exit "$status"
