#!/usr/bin/env bash
# setup_registry_test.sh SOURCE_DIR
# scripts/setup.sh in a copy of the tree without web/frontend/node_modules,
# against npm registries that cannot be reached: one that refuses the
# connection and one that takes it and never answers. Each time it says first
# that it downloads from the npm registry, then fails within a minute with a
# text that names the registry and the reason.
set -euo pipefail
source_dir=$1
work=$(mktemp -d)
holder=
trap '[ -n "$holder" ] && kill "$holder" 2>/dev/null; rm -rf "$work"' EXIT
mkdir -p "$work/tree/scripts" "$work/tree/web/frontend"
cp "$source_dir/scripts/setup.sh" "$work/tree/scripts/"
cp "$source_dir/web/frontend/package.json" "$source_dir/web/frontend/package-lock.json" "$work/tree/web/frontend/"

# A registry that takes connections and never answers.
python3 -c '
import socket, sys
s = socket.socket()
s.bind(("127.0.0.1", 0))
s.listen(64)
print(s.getsockname()[1], flush=True)
held = []
while True:
    held.append(s.accept()[0])
' >"$work/port" &
holder=$!
for _ in $(seq 1 100); do [ -s "$work/port" ] && break; sleep 0.1; done
silent=http://127.0.0.1:$(cat "$work/port")/

status=0
for registry in http://127.0.0.1:9/ "$silent"; do
  started=$(date +%s)
  if npm_config_registry=$registry HOME=$work/home timeout 120 bash "$work/tree/scripts/setup.sh" >"$work/out" 2>&1; then
    echo "setup.sh succeeded against $registry"
    status=1
  fi
  took=$(($(date +%s) - started))
  if [ "$took" -ge 60 ]; then
    echo "setup.sh took $took s to fail against $registry"
    status=1
  fi
  first=$(head -n 1 "$work/out")
  case "$first" in
    "Downloading the pages' npm packages"*"from the npm registry ($registry)"*) ;;
    *) echo "the first line does not say where it downloads from: $first"; status=1 ;;
  esac
  if ! grep -qF "The npm registry at $registry cannot be reached (" "$work/out"; then
    echo "no text naming $registry:"
    cat "$work/out"
    status=1
  fi
  if [ -e "$work/tree/web/frontend/node_modules" ]; then
    echo "node_modules was made against $registry"
    status=1
  fi
done
exit "$status"
