#!/usr/bin/env bash
# Installs the Debian package on a clean, minimal Debian 12 root and starts the program there:
# debootstrap makes the root (variant minbase, from the Debian mirror this machine's apt uses),
# `apt-get install ./zorbla_<version>_amd64.deb` inside it must pull every run-time dependency,
# and the installed programs must answer --version and --help. With Xvfb added to the root,
# the installed zorbla then plays the whole demo from an empty folder with SDL's disk audio
# driver and must end with status 0, having played its installed soundtrack (check_played).
# Slow (it downloads a root of about 100 MB): not part of the test command. Needs root.
#
# Usage: package-check-clean-root.sh [DEB] [CHECK_PLAYED]
#   DEB           default: build/package/zorbla_<version>_amd64.deb (made by tools/package.sh)
#   CHECK_PLAYED  default: build/test/tests/check_played; the sound check is left out without it
# KEEP_ROOT=1 keeps the root in build/clean-root afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
[ "$(id -u)" -eq 0 ] || { echo "package-check-clean-root: needs root (debootstrap, chroot)" >&2; exit 1; }
command -v debootstrap >/dev/null ||
  { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap >/dev/null; }

version=$(sed -nE 's/^project\(zorbla VERSION ([0-9.]+).*/\1/p' CMakeLists.txt)
deb=$(realpath "${1:-build/package/zorbla_${version}_amd64.deb}")
check_played=${2:-build/test/tests/check_played}
mirror=${MIRROR:-$(sed -nE 's/^URIs: *(http[^ ]*\/debian)$/\1/p' /etc/apt/sources.list.d/debian.sources | head -n 1)}
mirror=${mirror:-http://deb.debian.org/debian}
root=$PWD/build/clean-root

unmount() {
  for m in dev/pts dev proc; do mountpoint -q "$root/$m" && umount -l "$root/$m"; done
  [ "${KEEP_ROOT:-0}" = 1 ] || rm -rf "$root"
}
trap unmount EXIT
unmount
mkdir -p "$root"

say() { { echo; echo "\$ $*"; } >&2; }
in_root() { say "$@"; chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/root LANG=C.UTF-8 "$@"; }

say debootstrap --variant=minbase bookworm "$root" "$mirror"
debootstrap --variant=minbase bookworm "$root" "$mirror" >"$root.debootstrap.log" 2>&1 ||
  { tail -n 30 "$root.debootstrap.log"; exit 1; }
tail -n 1 "$root.debootstrap.log"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
mount --bind /dev/pts "$root/dev/pts"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp "$deb" "$root/tmp/"
debname=$(basename "$deb")

echo "packages in the root: $(chroot "$root" dpkg-query -W -f='${binary:Package}\n' | wc -l)"
in_root apt-get update -qq
in_root apt-get install -y --no-install-recommends "./tmp/$debname" | sed -n '/^The following NEW/,/^[0-9]* upgraded/p'
in_root sh -c 'command -v zorbla; command -v zorbla-capture'
in_root zorbla --version
in_root zorbla-capture --version
in_root zorbla --help

# The demo itself on a virtual screen: Xvfb is not a dependency of the package, so it comes
# in only now.
in_root apt-get install -y -qq --no-install-recommends xvfb xauth >/dev/null
mkdir -p "$root/tmp/empty"
say "cd /tmp/empty && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/tmp/played.raw SDL_DISKAUDIODELAY=30 LIBGL_ALWAYS_SOFTWARE=1 xvfb-run -a -s '-screen 0 1024x768x24' zorbla"
start=$(date +%s)
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/root LANG=C.UTF-8 sh -c \
  'cd /tmp/empty && SDL_AUDIODRIVER=disk SDL_DISKAUDIOFILE=/tmp/played.raw SDL_DISKAUDIODELAY=30 LIBGL_ALWAYS_SOFTWARE=1 timeout 300 xvfb-run -a -s "-screen 0 1024x768x24" zorbla' ||
  status=$?
echo "exit status $status after $(( $(date +%s) - start )) s; $(stat -c %s "$root/tmp/played.raw" 2>/dev/null || echo 0) bytes of sound written"
if [ -x "$check_played" ]; then
  cp "$check_played" "$root/tmp/check_played"
  in_root /tmp/check_played /tmp/played.raw /usr/share/zorbla/SOUNDTRACK_MAINTHEMEVERSION.ogg 20 || status=1
fi
echo
[ "$status" -eq 0 ] && echo "clean root: passed" || echo "clean root: FAILED"
exit "$status"
