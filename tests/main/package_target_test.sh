#!/usr/bin/env bash
# package_target_test.sh BUILD_DIR
# The `package` target builds what the archive holds, not `all` with every
# test and benchmark: it does not depend on `all`, and CPack builds the
# program before it installs.
set -euo pipefail
build=$1
status=0
inputs=$(ninja -C "$build" -t query CMakeFiles/package.util)
if grep -qx '    all' <<<"$inputs"; then
  echo "the package target depends on all:"
  echo "$inputs"
  status=1
fi
if ! grep -q 'package_program.cmake' "$build/CPackConfig.cmake" ||
  ! grep -q -- '--target grooveseek ' "$build/package_program.cmake"; then
  echo "CPack does not build the program before it installs"
  status=1
fi
exit "$status"
