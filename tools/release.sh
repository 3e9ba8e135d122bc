#!/usr/bin/env bash
# Builds the application's archive and signs it for the updater.
#
#   tools/release.sh keygen SECRET_KEY_FILE [--passphrase-file FILE | --passphrase-fd N]
#   tools/release.sh sign SECRET_KEY_FILE [--url URL] [--notes TEXT] [--required] ...
#
# keygen makes the release key pair and prints the public key (the updater's
# UPDATER_PUBKEY). sign builds the program and the tool (BUILD_DIR, default
# build/; GS_JOBS caps the jobs), makes
# package/grooveseek-{version}-linux-x86_64.tar.gz with CPack, and writes its
# signature (.minisig) and package/latest.json; publish both files so that
# latest.json is served at an address of the updater's endpoint list and the
# archive at its url (by default beside latest.json). Every option after the
# key goes to `grooveseek-release sign`.
#
# The secret key is kept encrypted with a passphrase, asked on the terminal
# unless --passphrase-file FILE or --passphrase-fd N says where to read it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
tool=$build/tools/release/grooveseek-release

case "${1:-}" in
  keygen)
    [ $# -ge 2 ] || { echo "usage: $0 keygen SECRET_KEY_FILE [options]" >&2; exit 2; }
    # Always brought up to date: an old build of the tool would write the key in the clear.
    [ -f "$build/CMakeCache.txt" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build "$build" --target grooveseek-release --parallel "${GS_JOBS:-$(nproc)}" >&2
    shift
    exec "$tool" keygen "$@"
    ;;
  sign)
    [ $# -ge 2 ] || { echo "usage: $0 sign SECRET_KEY_FILE [options]" >&2; exit 2; }
    key=$2
    shift 2
    # Only what the archive and the signing need, not the tests and benchmarks.
    # The shipped program: never the test command's automation build.
    BUILD_DIR=$build GS_BUILD_TARGETS="grooveseek grooveseek-release" bash "$here/scripts/build.sh" \
      -DGROOVESEEK_AUTOMATION=OFF
    version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
    (cd "$build" && cpack -G TGZ)
    exec "$tool" sign "$key" "$build/package/grooveseek-$version-linux-x86_64.tar.gz" "$version" "$@"
    ;;
  *)
    echo "usage: $0 keygen SECRET_KEY_FILE | sign SECRET_KEY_FILE [options]" >&2
    exit 2
    ;;
esac
