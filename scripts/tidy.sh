#!/usr/bin/env bash
# Runs clang-tidy with .clang-tidy over src/ (or the files given), using the
# compile commands of a configured build (BUILD_DIR, default build/).
# --background: the same run detached, at the lowest CPU and disk priority,
# its report in $BUILD_DIR/tidy.log, which ends with the run's status.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$here/build}
if [ "${1:-}" = --background ]; then
  shift
  log=$build/tidy.log
  mkdir -p "$build"
  nohup nice -n 19 ionice -c 3 bash -c 'status=0; bash "$0" "$@" || status=$?; echo "tidy.sh ended with status $status"' \
    "$here/scripts/tidy.sh" "$@" >"$log" 2>&1 </dev/null &
  echo "clang-tidy runs in the background at the lowest priority (process $!); its report goes to $log"
  exit 0
fi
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
