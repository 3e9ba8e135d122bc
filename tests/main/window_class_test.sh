#!/usr/bin/env bash
# window_class_test.sh PROGRAM DESKTOP_ENTRY
# Starts the program on the test display with a private home, waits for its
# main window and compares the window's WM_CLASS class with the entry's
# StartupWMClass.
set -euo pipefail
program=$1 entry=$2
wanted=$(sed -n 's/^StartupWMClass=//p' "$entry")
[ -n "$wanted" ] || { echo "$entry names no StartupWMClass" >&2; exit 1; }

home=$(mktemp -d)
HOME=$home XDG_DATA_HOME=$home/data XDG_CACHE_HOME=$home/cache XDG_CONFIG_HOME=$home/config \
  "$program" >"$home/output.log" 2>&1 &
pid=$!
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$home"' EXIT

# The main window carries the shown title; a busy machine may take a while to map it.
window=""
for _ in $(seq 1 240); do
  kill -0 "$pid" 2>/dev/null || { echo "the program ended before showing its window:" >&2; cat "$home/output.log" >&2; exit 1; }
  window=$(xwininfo -root -tree | awk '/"GROOVESEEK"/ {print $1; exit}')
  [ -n "$window" ] && break
  sleep 0.25
done
[ -n "$window" ] || { echo "no window titled GROOVESEEK appeared" >&2; exit 1; }

# WM_CLASS(STRING) = "instance", "class"
class=$(xprop -id "$window" WM_CLASS | sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p')
echo "window class: '$class', desktop entry: '$wanted'"
[ "$class" = "$wanted" ]
