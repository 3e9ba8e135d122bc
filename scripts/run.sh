#!/usr/bin/env bash
# Installs what is missing, builds the application (only: the test command
# builds the tests and benchmarks), and starts it.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
bash "$here/scripts/setup.sh"
GS_BUILD_TARGETS=grooveseek bash "$here/scripts/build.sh"
exec "${BUILD_DIR:-$here/build}/src/main/grooveseek"
