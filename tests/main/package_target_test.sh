#!/usr/bin/env bash
# package_target_test.sh BUILD_DIR CHECK_SCRIPT PROGRAM AUTOMATION(0|1)
# The `package` target builds what the archive holds, not `all` with every
# test and benchmark: it does not depend on `all`, and CPack builds the
# program before it installs, then checks it is the shipped program: a test
# build's (PROGRAM when AUTOMATION is 1) is refused, one that refuses
# --automation passes.
set -euo pipefail
build=$1 check=$2 program=$3 automation=$4
status=0
inputs=$(ninja -C "$build" -t query CMakeFiles/package.util)
if grep -qx '    all' <<<"$inputs"; then
  echo "the package target depends on all:"
  echo "$inputs"
  status=1
fi
if ! grep -q 'package_program.cmake' "$build/CPackConfig.cmake" ||
  ! grep -q -- '--target grooveseek ' "$build/package_program.cmake" ||
  ! grep -q -- 'check_shipped_program.cmake' "$build/package_program.cmake"; then
  echo "CPack does not build and check the program before it installs"
  status=1
fi

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# A program that answers as the shipped one does.
cat >"$scratch/shipped" <<'PROGRAM'
#!/bin/sh
case "$1" in
--help) echo "Usage: grooveseek [OPTION]" ;;
*) echo "grooveseek: unknown argument '$1'" >&2; exit 2 ;;
esac
PROGRAM
# One that takes --automation without naming it.
cat >"$scratch/unnamed" <<'PROGRAM'
#!/bin/sh
[ "$1" = --help ] && echo "Usage: grooveseek [OPTION]"
exit 0
PROGRAM
chmod +x "$scratch/shipped" "$scratch/unnamed"
checked() { cmake -DPROGRAM="$1" -P "$check" >"$scratch/out" 2>&1; }
if ! checked "$scratch/shipped"; then
  echo "the check refuses a program that refuses --automation:"
  cat "$scratch/out"
  status=1
fi
if checked "$scratch/unnamed"; then
  echo "the check passes a program that takes --automation"
  status=1
fi
if [ "$automation" = 1 ]; then
  if checked "$program"; then
    echo "the check passes this test build's program ($program)"
    status=1
  elif ! grep -q "(GROOVESEEK_AUTOMATION=ON)" "$scratch/out"; then
    echo "the check's refusal does not say why:"
    cat "$scratch/out"
    status=1
  fi
elif ! checked "$program"; then
  echo "the check refuses this build's shipped program:"
  cat "$scratch/out"
  status=1
fi
exit "$status"
