#!/usr/bin/env bash
# Configures and builds into build/ (set BUILD_DIR to change). Arguments go to
# the configuration; GS_BUILD_TARGETS names the targets to build (all when unset);
# GS_JOBS caps the parallel jobs (default: the cores this process may use).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@"
targets=()
for target in ${GS_BUILD_TARGETS:-}; do
  targets+=(--target "$target")
done
cmake --build "$build" --parallel "${GS_JOBS:-$(nproc)}" "${targets[@]}"
