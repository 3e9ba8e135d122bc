#!/usr/bin/env bash
# uninstall_data_test.sh SOURCE_DIR
# The README's removal of the data folder, run as written (the lines from
# "to remove its data" to the keyring step, with a stand-in secret-tool that
# only records its calls): an absolute XDG_DATA_HOME is used, while an unset,
# empty or relative one means ~/.local/share, as the application reads it, and
# a folder of that relative name under the current directory stays.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
steps=$work/steps.sh
awk '/to remove its data/ {on = 1} on {line = $0; sub(/^    /, "", line); print line; if ($0 ~ /^    fi$/) exit}' \
  "$source_dir/README.md" >"$steps"
grep -q 'rm -rf' "$steps" || { echo "no removal step found in README.md"; exit 1; }
mkdir -p "$work/bin"
printf '#!/bin/sh\necho "$@" >>"%s/secret-tool.calls"\n' "$work" >"$work/bin/secret-tool"
chmod +x "$work/bin/secret-tool"

status=0
n=0
# setting of XDG_DATA_HOME, where the data is then looked for
for case in "unset|home" "|home" "data|home" "./data|home" "ABS|abs"; do
  setting=${case%|*} expected=${case#*|}
  n=$((n + 1)) root=$work/case$n
  mkdir -p "$root/home/.local/share/com.grooveseek.desktop" "$root/cwd/data/com.grooveseek.desktop" \
    "$root/abs/com.grooveseek.desktop"
  [ "$setting" = ABS ] && setting=$root/abs
  (
    cd "$root/cwd"
    export HOME=$root/home PATH=$work/bin:$PATH
    if [ "$setting" = unset ]; then unset XDG_DATA_HOME; else export XDG_DATA_HOME=$setting; fi
    bash "$steps"
  ) || { echo "the steps failed with XDG_DATA_HOME=$setting"; status=1; }
  removed=$root/home/.local/share/com.grooveseek.desktop kept=$root/abs/com.grooveseek.desktop
  if [ "$expected" = abs ]; then removed=$root/abs/com.grooveseek.desktop kept=$root/home/.local/share/com.grooveseek.desktop; fi
  [ -e "$removed" ] && { echo "XDG_DATA_HOME=$setting: $removed is still there"; status=1; }
  [ -e "$kept" ] || { echo "XDG_DATA_HOME=$setting: $kept was removed"; status=1; }
  [ -e "$root/cwd/data/com.grooveseek.desktop" ] || { echo "XDG_DATA_HOME=$setting: a folder under the current directory was removed"; status=1; }
done
exit "$status"
