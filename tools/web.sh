#!/usr/bin/env bash
# Builds the web version into build/web/ (index.html, zorbla.js, zorbla.wasm and the
# soundtrack) and serves it on 127.0.0.1. Everything comes from Debian's packages: emscripten
# compiles the demo, and libogg and libvorbis from their Debian sources (tools/weblibs.sh,
# cached outside the clone). No threads: any static file server can serve build/web/.
#
#   bash tools/web.sh [--port N]      build, then serve (default port 8080) until interrupted
#   bash tools/web.sh --build         build only
#   bash tools/web.sh --soundtrack F  take the soundtrack from file F instead of rendering it
set -euo pipefail
cd "$(dirname "$0")/.."

port=8080
build_only=0
soundtrack=""
while [ $# -gt 0 ]; do
  case "$1" in
    --build) build_only=1 ;;
    --port) port=${2:?--port needs a number}; shift ;;
    --port=*) port=${1#--port=} ;;
    --soundtrack) soundtrack=${2:?--soundtrack needs a file}; shift ;;
    -h|--help) sed -n '2,9p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "web.sh: unknown option '$1' (try --help)" >&2; exit 2 ;;
  esac
  shift
done
[[ "$port" =~ ^[0-9]+$ ]] || { echo "web.sh: the port must be a number, not '$port'" >&2; exit 2; }

export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}  # Debian's emscripten needs Debian's acorn
bash tools/websetup.sh
prefix=$(bash tools/weblibs.sh)

# The soundtrack is rendered natively (the program that composes it is not part of the page).
if [ -z "$soundtrack" ]; then
  bash tools/setup.sh
  cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build build/release --target soundtrack_file >/dev/null
  soundtrack=build/release/SOUNDTRACK_MAINTHEMEVERSION.ogg
fi

emcmake cmake -S . -B build/web-cmake -G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_FIND_ROOT_PATH=$prefix" \
  "-DVorbis_DIR=$prefix/lib/cmake/Vorbis" "-DOgg_DIR=$prefix/lib/cmake/Ogg" >/dev/null
cmake --build build/web-cmake -j "$(nproc)" --target zorbla
mkdir -p build/web
for f in index.html zorbla.js zorbla.wasm; do cp -p "build/web-cmake/web/$f" build/web/; done
cp -p "$soundtrack" build/web/SOUNDTRACK_MAINTHEMEVERSION.ogg
echo "web.sh: built build/web/ (zorbla.wasm $(stat -c %s build/web/zorbla.wasm) bytes, zorbla.js $(stat -c %s build/web/zorbla.js) bytes)"
[ "$build_only" = 1 ] && exit 0

echo "web.sh: serving build/web/ at http://127.0.0.1:$port/ (Ctrl+C stops)"
exec python3 -m http.server --bind 127.0.0.1 --directory build/web "$port"
