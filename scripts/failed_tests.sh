#!/usr/bin/env bash
# Usage: failed_tests.sh <name> <build-dir>
# Names the tests of the last ctest run in <build-dir> that failed, each with
# the last lines of its output.
set -uo pipefail
name=$1 dir=$2
failed=$dir/Testing/Temporary/LastTestsFailed.log
log=$dir/Testing/Temporary/LastTest.log
if [[ ! -s $failed ]]; then
  echo "$name tests: none failed"
  exit 0
fi
echo "$name tests that failed:"
while IFS= read -r line; do
  test=${line#*:}
  echo "== $test, the end of its output:"
  # A test's section runs from its command line to its end time.
  awk -v t="$test" '
    index($0, "Test: " t) && $0 ~ ("Test: " t "$") { on = 1; n = 0; next }
    on && index($0, "\"" t "\" end time") { on = 0 }
    on { lines[n++ % 12] = $0 }
    END { for (i = (n > 12 ? n - 12 : 0); i < n; i++) print "   " lines[i % 12] }
  ' "$log"
done <"$failed"
