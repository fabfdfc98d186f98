#!/usr/bin/env bash
# Builds the demo in release mode and runs it from the folder that holds the soundtrack
# (the working directory of this command by default: pass another as the first argument).
# A folder without SOUNDTRACK_MAINTHEMEVERSION.ogg plays the one the build rendered: the demo
# then runs from the build folder, and nothing is copied into the chosen folder.
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
build=$PWD/build/release
bin=$build/app/demo
cd "${1:-$here}"
[ -f SOUNDTRACK_MAINTHEMEVERSION.ogg ] || cd "$build"
exec "$bin"
