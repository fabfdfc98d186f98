#!/usr/bin/env bash
# The browser tests of the web build (a stage of tools/test.sh, also runnable alone): builds
# build/web with tools/web.sh, records the native frames to compare with (the capture program
# of BUILD_DIR, at 60 fps, without soundtrack, one frame per scene), installs playwright-core
# from the lockfile in tests/web and runs tests/web/webtest.mjs in Debian's Chromium.
#
#   bash tools/webtest.sh [BUILD_DIR]   BUILD_DIR: a native build tree with capture/zorbla-capture and
#                                       the soundtrack (default build/test)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build/test}
out=build/webtest
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

bash tools/websetup.sh --browser
mkdir -p build
bash tools/web.sh --build --soundtrack "$build/SOUNDTRACK_MAINTHEMEVERSION.ogg" >build/webtest-build.log 2>&1 ||
  { cat build/webtest-build.log; exit 1; }
tail -n 1 build/webtest-build.log

# The native frames: the first frame at or after each time, as the page's ?at= reaches it.
times=$(sed -nE 's/^export const SCENE_TIMES = \[(.*)\];/\1/p' tests/web/webtest.mjs | tr -d ' ')
rm -rf "$out"
mkdir -p "$out/silent"
capture=$PWD/$build/capture/zorbla-capture
(cd "$out/silent" && xvfb-run -a -s "-screen 0 1024x768x24 -noreset" env LIBGL_ALWAYS_SOFTWARE=1 bash -c '
  for t in ${0//,/ }; do
    "$1" --fps 60 --format png --from "$t" --to "$t.001" -o ../native >/dev/null 2>../capture.log || { cat ../capture.log; exit 1; }
  done' "$times" "$capture")

(cd tests/web && npm ci --no-audit --no-fund --loglevel=error >/dev/null)
node tests/web/webtest.mjs build/web "$out/native"
