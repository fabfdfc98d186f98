#!/usr/bin/env bash
# Checks the Debian package and the installed program:
#   - tools/package.sh builds build/package/zorbla_<version>_amd64.deb;
#   - lintian reports no errors (every tag it reports is listed);
#   - the package holds exactly the files installing must put in place, and
#     `cmake --install` of the same build into a temporary prefix puts the same files there;
#   - the installed desktop entry and AppStream metadata pass desktop-file-validate and
#     appstreamcli validate --no-net;
#   - the installed zorbla and zorbla-capture answer --help and --version (the version of
#     CMakeLists.txt);
#   - the installed zorbla, started from an empty folder on its own Xvfb server with SDL's disk
#     audio driver, ends by itself with status 0 after the whole demo, and the sound it wrote
#     is the installed soundtrack as vorbisfile decodes it (CHECK_PLAYED compares them).
# The play-through takes about 76 s of real time and runs beside the other checks.
#
# Usage: package-test.sh CHECK_PLAYED [BUILD_TREE]   (the check_played program of a test build;
# the package is made from BUILD_TREE when given, else from a release build of its own)
# Prints one line per check and ends with "package: N passed, M failed"; exits non-zero on
# any failure.
set -uo pipefail
cd "$(dirname "$0")/.."
check_played=$(realpath "$1")
tree=${2:+$(realpath "$2")}
tree=${tree:-$PWD/build/package/build}
MIN_SECONDS=75         # the demo's scene chain takes about 76 s
LIMIT_SECONDS=300
MIN_SOUND_SECONDS=20   # of the soundtrack heard, at the slowed disk driver's pace

work=$(mktemp -d)
xvfb=""
cleanup() {
  [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
check() { # name, status, detail file
  if [ "$2" -eq 0 ]; then
    passed=$((passed + 1)); echo "package $1: passed"
  else
    failed=$((failed + 1)); echo "package $1: FAILED"
    [ -n "${3:-}" ] && [ -f "$3" ] && sed 's/^/  | /' "$3"
  fi
}
finish() {
  echo "package: $passed passed, $failed failed"
  [ "$failed" -eq 0 ]
  exit
}

version=$(sed -nE 's/^project\(zorbla VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
if ! bash tools/package.sh ${2:+"$tree"} >"$work/package.log" 2>&1; then
  check "build" 1 "$work/package.log"
  finish
fi
deb=build/package/zorbla_${version}_amd64.deb
[ -f "$deb" ] && [ "$(dpkg-deb -f "$deb" Version)" = "$version" ]
check "build ($deb)" $? "$work/package.log"

# Installed into a temporary prefix from the package's own build.
prefix=$work/usr
cmake --install "$tree" --prefix "$prefix" >"$work/install.log" 2>&1
check "install into a temporary prefix" $? "$work/install.log"

# The installed zorbla played through from an empty folder, beside the checks below.
mkdir -p "$work/empty"
Xvfb -displayfd 3 -screen 0 1024x768x24 -noreset -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
(
  cd "$work/empty" || exit 1
  start=$(date +%s)
  # 240 ms for each 4096-frame callback: the device plays at about 40% of real time, so a busy
  # machine cannot make the demo's audio thread late for a refill. Niced, as the other
  # play-throughs of the test command: the demo keeps its own clock and only draws fewer frames.
  DISPLAY=:$(head -n 1 "$work/display") SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE="$work/played.raw" \
    SDL_DISKAUDIODELAY=240 timeout "$LIMIT_SECONDS" nice -n 19 "$prefix/bin/zorbla" >"$work/play.log" 2>&1
  echo "$? $(( $(date +%s) - start ))" >"$work/play.result"
) &
play=$!

lintian --pedantic --info --fail-on error "$deb" >"$work/lintian.log" 2>&1
status=$?
grep -q '^E: ' "$work/lintian.log" && status=1
echo "lintian tags: $(grep -cE '^[EWIPX]: ' "$work/lintian.log")"
grep -E '^[EWIPX]: ' "$work/lintian.log" | sed 's/^/  /'
check "lintian without errors" $status "$work/lintian.log"

cat >"$work/expected" <<LIST
usr/bin/zorbla
usr/bin/zorbla-capture
usr/share/applications/org.zorbla.Zorbla.desktop
usr/share/doc/zorbla/changelog.gz
usr/share/doc/zorbla/copyright
usr/share/icons/hicolor/128x128/apps/org.zorbla.Zorbla.png
usr/share/icons/hicolor/256x256/apps/org.zorbla.Zorbla.png
usr/share/icons/hicolor/32x32/apps/org.zorbla.Zorbla.png
usr/share/icons/hicolor/48x48/apps/org.zorbla.Zorbla.png
usr/share/icons/hicolor/64x64/apps/org.zorbla.Zorbla.png
usr/share/man/man6/zorbla-capture.6.gz
usr/share/man/man6/zorbla.6.gz
usr/share/metainfo/org.zorbla.Zorbla.metainfo.xml
usr/share/zorbla/SOUNDTRACK_MAINTHEMEVERSION.ogg
LIST
dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sed 's|^\./||' | LC_ALL=C sort >"$work/packaged"
(cd "$work" && find usr ! -type d | LC_ALL=C sort) >"$work/installed"
LC_ALL=C sort -o "$work/expected" "$work/expected"
{ diff -u --label expected --label packaged "$work/expected" "$work/packaged" &&
  diff -u --label expected --label installed "$work/expected" "$work/installed"; } >"$work/contents.diff"
check "contents" $? "$work/contents.diff"
dpkg-deb -x "$deb" "$work/root"
{ cmp "$work/root/usr/share/zorbla/SOUNDTRACK_MAINTHEMEVERSION.ogg" "$tree/SOUNDTRACK_MAINTHEMEVERSION.ogg" &&
  for size in 32 48 64 128 256; do
    file -b "$work/root/usr/share/icons/hicolor/${size}x$size/apps/org.zorbla.Zorbla.png" |
      grep -q "^PNG image data, $size x $size," || { echo "the ${size}x$size icon is not that size"; exit 1; }
  done; } >"$work/files.log" 2>&1
check "soundtrack and icon sizes" $? "$work/files.log"

{ desktop-file-validate "$prefix/share/applications/org.zorbla.Zorbla.desktop" &&
  appstreamcli validate --no-net "$prefix/share/metainfo/org.zorbla.Zorbla.metainfo.xml"; } >"$work/validate.log" 2>&1
check "desktop entry and AppStream metadata valid" $? "$work/validate.log"

{ [ "$("$prefix/bin/zorbla" --version)" = "zorbla $version" ] &&
  [ "$("$prefix/bin/zorbla-capture" --version)" = "zorbla-capture $version" ] &&
  "$prefix/bin/zorbla" --help >"$work/help.txt" &&
  grep -q "or when none is there from $prefix/share/zorbla" <(tr '\n' ' ' <"$work/help.txt") &&
  "$prefix/bin/zorbla-capture" --help >/dev/null; } >"$work/options.log" 2>&1
status=$?
[ $status -ne 0 ] && cat "$work/help.txt" >>"$work/options.log" 2>/dev/null
check "installed --help and --version" $status "$work/options.log"

wait "$play"
read -r status seconds <"$work/play.result"
why=""
[ "$status" -eq 0 ] || why="exit status $status"
[ -z "$why" ] && [ "$seconds" -lt "$MIN_SECONDS" ] && why="ended after $seconds s"
[ -z "$why" ] && grep -q "Can't" "$work/play.log" && why="start-up error"
[ -n "$why" ] && echo "$why" >>"$work/play.log"
[ -z "$why" ] && echo "the installed zorbla ended by itself after $seconds s"
[ -z "$why" ]
check "installed play-through from an empty folder" $? "$work/play.log"
"$check_played" "$work/played.raw" "$prefix/share/zorbla/SOUNDTRACK_MAINTHEMEVERSION.ogg" "$MIN_SOUND_SECONDS" \
  >"$work/sound.log" 2>&1
status=$?
cat "$work/sound.log"
check "installed soundtrack heard" $status
finish
