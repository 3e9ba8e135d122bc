#!/usr/bin/env bash
# Installs what is missing, builds, and starts the application.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
bash "$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/src/main/grooveseek"
