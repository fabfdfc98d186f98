#!/usr/bin/env bash
# Builds the demo, its soundtrack and the capture program in release mode (no tests or
# benchmarks) and runs it from the folder that holds the soundtrack
# (the working directory of this command by default: pass another as the first argument).
# A folder without SOUNDTRACK_MAINTHEMEVERSION.ogg plays the one the build rendered: the demo
# then runs from the build folder, and nothing is copied into the chosen folder.
# Without a display it records the demo to a video instead (see record_without_display).
set -euo pipefail
here=$(pwd)
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release -j "$(nproc)" --target demo soundtrack_file capture
build=$PWD/build/release
bin=$build/app/demo
cd "${1:-$here}"
out=$PWD/demo-capture
[ -f SOUNDTRACK_MAINTHEMEVERSION.ogg ] || cd "$build"

# No screen to play on: record the demo with the capture program on a virtual X server
# (Xvfb, software OpenGL) into demo-capture/ in the chosen folder, as an MP4 when ffmpeg can
# be had, else as PNG frames, and say where it went. The sound always goes to audio.wav there.
record_without_display() {
  echo "demo: no display to play on: recording the demo to a video under Xvfb instead."
  if ! command -v ffmpeg >/dev/null; then
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo="sudo"
    echo "demo: installing ffmpeg to make an MP4 (without it the frames are written as PNG files)"
    { $sudo apt-get update -qq && DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq \
        --no-install-recommends ffmpeg >/dev/null; } || echo "demo: ffmpeg could not be installed"
  fi
  local result
  result=$(xvfb-run -a -s "-screen 0 1024x768x24" env LIBGL_ALWAYS_SOFTWARE=1 "$build/capture/capture" --output "$out")
  echo "demo: the recording is in $result (its sound also in $out/audio.wav)"
}

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  record_without_display
  exit 0
fi
exec "$bin"
