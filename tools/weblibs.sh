#!/usr/bin/env bash
# Builds libogg and libvorbis for the web (static, by emscripten) from Debian's source packages
# and prints the prefix that holds them. The prefix lives outside the clone, in
# ${ZORBLA_WEB_CACHE:-~/.cache/zorbla-web}, one per emscripten version and recipe, so later runs
# and other clones reuse it; a finished prefix is never rebuilt.
#
# The sources come through apt-get source with a private apt state in the cache: a deb-src
# entry for the Debian archive and release the machine's own apt sources name, and its keyring.
# The machine's apt configuration is left as it is.
set -euo pipefail

RECIPE=1  # bump when the flags below change
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}
emver=$(emcc --version | sed -nE '1s/.* ([0-9]+\.[0-9]+\.[0-9]+).*/\1/p')
cache=${ZORBLA_WEB_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/zorbla-web}
prefix=$cache/emscripten-$emver-r$RECIPE
if [ -f "$prefix/lib/libvorbisfile.a" ] && [ -f "$prefix/lib/libogg.a" ]; then
  echo "$prefix"
  exit 0
fi

work=$cache/work
rm -rf "$work" "$prefix.partial"
mkdir -p "$work/apt/lists/partial" "$work/apt/cache/archives/partial" "$work/src"

# The Debian archive and release the machine installs from.
read -r uri release < <(apt-get indextargets --format '$(REPO_URI) $(RELEASE)' \
                          'Identifier: Packages' 'Origin: Debian' 'Label: Debian' | awk '$2 !~ /-/' | head -n 1)
[ -n "${uri:-}" ] || { echo "weblibs: no Debian archive among the apt sources" >&2; exit 1; }
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
echo "deb-src [signed-by=$keyring] $uri $release main" >"$work/apt/sources.list"
apt_opts=(-o "Dir::Etc::SourceList=$work/apt/sources.list" -o "Dir::Etc::SourceParts=/nonexistent"
          -o "Dir::State::Lists=$work/apt/lists" -o "Dir::Cache=$work/apt/cache" -o "Debug::NoLocking=1"
          -o "APT::Sandbox::User=root" -qq)
echo "weblibs: fetching the sources of libogg and libvorbis ($uri $release)" >&2
apt-get "${apt_opts[@]}" update >&2
(cd "$work/src" && apt-get "${apt_opts[@]}" source libogg libvorbis 2>&1 | grep -v '^dpkg-source: info' >&2 || true)
ogg=$(find "$work/src" -maxdepth 1 -type d -name 'libogg-*' | head -n 1)
vorbis=$(find "$work/src" -maxdepth 1 -type d -name 'libvorbis-*' | head -n 1)
[ -n "$ogg" ] && [ -n "$vorbis" ] || { echo "weblibs: apt-get source gave no libogg or libvorbis" >&2; exit 1; }

common=(-G Ninja -DCMAKE_BUILD_TYPE=Release "-DCMAKE_INSTALL_PREFIX=$prefix.partial" -DBUILD_SHARED_LIBS=OFF
        -DBUILD_TESTING=OFF -DINSTALL_DOCS=OFF "-DCMAKE_FIND_ROOT_PATH=$prefix.partial"
        "-DCMAKE_PREFIX_PATH=$prefix.partial")
# libogg's type checks cannot run programs under emscripten: its integer sizes, given.
sizes=(-DHAVE_INT16_SIZE=TRUE -DINT16_SIZE=2 -DHAVE_UINT16_SIZE=TRUE -DUINT16_SIZE=2 -DHAVE_INT32_SIZE=TRUE
       -DINT32_SIZE=4 -DHAVE_UINT32_SIZE=TRUE -DUINT32_SIZE=4 -DHAVE_INT64_SIZE=TRUE -DINT64_SIZE=8
       -DHAVE_SHORT_SIZE=TRUE -DSHORT_SIZE=2 -DHAVE_INT_SIZE=TRUE -DINT_SIZE=4 -DHAVE_LONG_SIZE=TRUE -DLONG_SIZE=4
       -DHAVE_LONG_LONG_SIZE=TRUE -DLONG_LONG_SIZE=8 -DHAVE_U_INT16_SIZE=FALSE -DHAVE_U_INT32_SIZE=FALSE)
echo "weblibs: building them with emscripten $emver into $prefix" >&2
emcmake cmake -S "$ogg" -B "$work/build-ogg" "${common[@]}" "${sizes[@]}" >"$work/ogg.log" 2>&1 &&
  cmake --build "$work/build-ogg" --target install >>"$work/ogg.log" 2>&1 ||
  { cat "$work/ogg.log" >&2; exit 1; }
emcmake cmake -S "$vorbis" -B "$work/build-vorbis" "${common[@]}" >"$work/vorbis.log" 2>&1 &&
  cmake --build "$work/build-vorbis" --target install >>"$work/vorbis.log" 2>&1 ||
  { cat "$work/vorbis.log" >&2; exit 1; }
mv "$prefix.partial" "$prefix"
rm -rf "$work"
echo "$prefix"
