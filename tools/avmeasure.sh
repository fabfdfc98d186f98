#!/usr/bin/env bash
# Measures how the demo's sound meets its picture: builds the release tree, captures the whole
# demo as PNG frames with its sound at FPS frames per second (default 60) under Xvfb, and runs
# avmeasure on the capture: the offset of the music's hit at each scene cut, the level before
# the quit, the overlay's lag behind the sound. The capture (about 350 MB at 60 fps) goes to
# DIR when given, else to a temporary folder removed afterwards.
#
# Usage: avmeasure.sh [FPS] [DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
fps=${1:-60}
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target zorbla-capture avmeasure soundtrack_file >/dev/null
if [ -n "${2:-}" ]; then
  out=$(mkdir -p "$2" && cd "$2" && pwd)
else
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
( cd build/release && xvfb-run -a -s "-screen 0 1024x768x24" env LIBGL_ALWAYS_SOFTWARE=1 \
    capture/zorbla-capture --format png --fps "$fps" -o "$out" >/dev/null )
build/release/avmeasure/avmeasure "$out"
