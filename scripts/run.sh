#!/usr/bin/env bash
# Installs what is missing (Debian packages, and the pages' npm packages from
# web/frontend/package-lock.json, downloaded from the npm registry), builds the
# application only (the test command builds the tests and benchmarks) and
# starts it. GS_JOBS caps the parallel jobs (default: every core this process
# may use); the arguments go to the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
echo "Building the application with ${GS_JOBS:-$(nproc)} parallel jobs (GS_JOBS sets another number)"
GS_BUILD_TARGETS=grooveseek bash "$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/src/main/grooveseek" "$@"
