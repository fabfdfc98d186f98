#!/usr/bin/env bash
# Installs what the web build needs from Debian's packages: emscripten (which brings clang, lld,
# binaryen and node), and with --browser what the browser tests need: Chromium and its driver,
# and npm when no npm is on the PATH. tools/setup.sh installs them, with the native build's
# packages (the web build renders its soundtrack natively). Idempotent and quiet when
# everything is already there.
set -euo pipefail

PACKAGES=(emscripten python3 dpkg-dev xz-utils)
if [ "${1:-}" = "--browser" ]; then
  PACKAGES+=(chromium chromium-driver)
  command -v npm >/dev/null || PACKAGES+=(npm)
fi

exec bash "$(dirname "$0")/setup.sh" "${PACKAGES[@]}"
