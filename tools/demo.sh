#!/usr/bin/env bash
# Builds the demo in release mode and runs it from the folder that holds the soundtrack
# (the working directory of this command by default: pass another as the first argument).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)"
bin=$PWD/build/release/app/demo
cd "${1:-$here}"
exec "$bin"
