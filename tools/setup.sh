#!/usr/bin/env bash
# Installs the build and test dependencies from Debian's packages, and any further packages
# named as arguments (tools/websetup.sh names the web build's). Idempotent and quiet when
# everything is already there. Needs root (or sudo) only when something is missing.
set -euo pipefail

# One package a line. The tests need everything the demo itself touches at run time: Xvfb,
# Mesa's software renderer, and a core X font, without which SDL cannot draw its message box.
PACKAGES=(
  cmake
  ninja-build
  g++
  pkg-config
  libgtest-dev
  libgmock-dev
  libbenchmark-dev
  libsdl2-dev
  libx11-dev
  libgl1-mesa-dev
  libglu1-mesa-dev
  libglew-dev
  libvorbis-dev
  libogg-dev
  xvfb
  xauth
  xfonts-base
  libgl1-mesa-dri
  libpng-dev       # the capture program writes PNG frames
  clang            # the music fuzzer of tools/test.sh (libFuzzer)
  libclang-rt-dev
  pulseaudio       # tools/soundserver.sh: a private server with a null sink
  pulseaudio-utils # parec records the sink's monitor, pactl asks whether the server is up
  dpkg-dev           # tools/package.sh: dpkg-shlibdeps for the package's dependencies, dpkg-buildflags
  file               # CPack finds the programs to give dpkg-shlibdeps by their file type
  lintian            # tools/package-test.sh checks the package
  desktop-file-utils # ... its desktop entry
  appstream          # ... and its AppStream metadata
)
PACKAGES+=("$@")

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
