#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over src/ (or the files given), using the
# compile commands of a configured build (BUILD_DIR, default build/).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if ! command -v clang-tidy-16 >/dev/null; then
  DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends clang-tidy-16
fi
[ -f "$build/compile_commands.json" ] || cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$#" -eq 0 ]; then
  mapfile -t files < <(cd "$here" && git ls-files 'src/*.cpp' | sed "s|^|$here/|")
else
  files=("$@")
fi
# clang 16 reads libstdc++ 12's <expected> only with the C++20 concepts level it has.
printf '%s\0' "${files[@]}" | xargs -0 -n 1 -P "${GS_JOBS:-$(nproc)}" clang-tidy-16 -p "$build" --quiet \
  --extra-arg=-std=c++2b --extra-arg=-U__cpp_concepts --extra-arg=-D__cpp_concepts=202002L
