#!/usr/bin/env bash
# Makes the Debian package build/package/zorbla_<version>_amd64.deb: a release build of the
# programs in build/package/build with Debian's compiler and linker flags (hardening included),
# installed under /usr by CPack, which has dpkg-shlibdeps compute the run-time dependencies.
# Prints the package's path on the last line. Check it with `lintian` (tools/package-test.sh
# does, with the rest of what is installed).
#
# Usage: package.sh [BUILD_TREE]   With a configured build tree (the test command passes its
# plain build), the package is made from that tree's programs instead, built as it is
# configured, which spares a second build of the whole program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

out=$PWD/build/package
if [ -n "${1:-}" ]; then
  tree=$(realpath "$1")
  cmake --build "$tree" -j "$(nproc)" --target zorbla zorbla-capture soundtrack_file
else
  tree=$out/build
  export DEB_BUILD_MAINT_OPTIONS=hardening=+all
  cxxflags="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)"
  ldflags=$(dpkg-buildflags --get LDFLAGS)
  cmake -S . -B "$tree" -G Ninja -DCMAKE_BUILD_TYPE=Release -DDEMO_TESTS=OFF -DDEMO_BENCHMARKS=OFF \
    -DDEMO_SANITIZE= -DDEMO_SOUNDTRACK=ON "-DCMAKE_CXX_FLAGS=$cxxflags" "-DCMAKE_EXE_LINKER_FLAGS=$ldflags" >/dev/null
  cmake --build "$tree" -j "$(nproc)"
fi
mkdir -p "$out"
rm -f "$out"/*.deb
(cd "$tree" && cpack -B "$out" >"$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; exit 1; }
ls "$out"/zorbla_*_amd64.deb
