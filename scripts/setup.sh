#!/usr/bin/env bash
# Installs everything the project needs on Debian 12, as root. Safe to run again.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git ca-certificates
  clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  nlohmann-json3-dev libcurl4-openssl-dev libsqlite3-dev sqlite3
  libpq-dev postgresql openssl
  libsecret-1-dev libsecret-tools gnome-keyring dbus dbus-x11
  libgumbo-dev libsodium-dev libarchive-dev libarchive-tools libbrotli-dev brotli libicu-dev
  libcpp-httplib-dev libboost-dev
  minisign
  libgtk-3-dev libwebkit2gtk-4.1-dev
  xvfb xauth imagemagick x11-utils
  desktop-file-utils appstream
  chromium
  fonts-noto-color-emoji webkit2gtk-driver
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

# The machines ship Node.js 20 with npm; fall back to Debian's only where it is absent.
command -v npm >/dev/null 2>&1 || missing+=(nodejs npm)

if [ "${#missing[@]}" -gt 0 ]; then
  echo "Installing Debian packages: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi

# Page dependencies, from the lock file. npm itself would wait minutes for a
# registry that does not answer, package after package: a short question to
# the registry first fails at once with the reason.
here=$(cd "$(dirname "$0")/.." && pwd)
if [ -f "$here/web/frontend/package-lock.json" ]; then
  (cd "$here/web/frontend" && { [ -d node_modules ] && [ node_modules/.package-lock.json -nt package-lock.json ] || {
    registry=$(npm config get registry)
    echo "Downloading the pages' npm packages (web/frontend/package-lock.json) from the npm registry ($registry) into web/frontend/node_modules"
    if ! ping=$(timeout 50 npm ping --fetch-retries=0 --fetch-timeout=20000 2>&1); then
      reason=$(printf '%s\n' "$ping" | grep -m1 -E 'reason: |network timeout' | sed -E 's/.*reason: //; s/^npm error //')
      echo "The npm registry at $registry cannot be reached (${reason:-no answer within 20 s}), so the pages'" \
        "npm packages cannot be downloaded. Check the network (and a proxy, if one is needed), or name" \
        "another registry with npm_config_registry=URL." >&2
      exit 1
    fi
    npm ci --no-audit --no-fund
  }; })
fi
