#!/usr/bin/env bash
# Memory after 5,000 streamed cards, the application beside the bare window
# (cards_memory.mjs), inside a private network namespace where the fixed ports
# cannot clash with anything. Needs DISPLAY (Xvfb), WebKitWebDriver, a build
# made with GROOVESEEK_AUTOMATION and a D-Bus session with an unlocked keyring.
#
#   cards_memory.sh <build dir> [rounds]
set -euo pipefail
here=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:?usage: cards_memory.sh <build dir> [rounds]}
export_dir=$(sed -n 's/^GROOVESEEK_PAGES_EXPORT_DIR:[A-Z]*=//p' "$build/CMakeCache.txt")
exec unshare --net sh -c 'ip link set lo up && exec node "$@"' _ "$here/bench/web/cards_memory.mjs" \
  "$build/src/main/grooveseek" "$build/bench/bare_webkit_window" "${export_dir:-$build/web/frontend/out}" "${2:-3}"
