#!/usr/bin/env bash
# Installs what the web build needs from Debian's packages: emscripten (which brings clang, lld,
# binaryen and node), and with --browser what the browser tests need: Chromium and its driver,
# and npm when no npm is on the PATH. Idempotent and quiet when everything is already there.
set -euo pipefail

PACKAGES=(emscripten python3 dpkg-dev xz-utils)
if [ "${1:-}" = "--browser" ]; then
  PACKAGES+=(chromium chromium-driver)
  command -v npm >/dev/null || PACKAGES+=(npm)
fi

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
