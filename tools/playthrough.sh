#!/usr/bin/env bash
# Plays the built demo through from the first caption to the quit flag, as a user would, under
# Xvfb with SDL's silent audio driver: once from a folder holding the soundtrack and once from
# an empty one. Each run must end by itself with status 0 after the whole chain (about 76 s by
# the demo's own clock) and print no start-up error. Both runs go side by side and are niced: they only take what the builds and tests beside them leave over, and the
# demo, timed by its clock, draws fewer frames but plays the same chain.
#
# Usage: playthrough.sh DEMO_BINARY SOUNDTRACK_FILE
# Prints one line per run and ends with "playthrough: N passed, M failed"; exits non-zero on
# any failure.
set -uo pipefail
bin=$1
soundtrack=$2
MIN_SECONDS=75
LIMIT_SECONDS=300

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/with" "$work/without"
cp "$soundtrack" "$work/with/SOUNDTRACK_MAINTHEMEVERSION.ogg"

play() { # case
  local start status
  start=$(date +%s)
  ( cd "$work/$1" && SDL_AUDIODRIVER=dummy timeout "$LIMIT_SECONDS" nice -n 19 \
      xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$bin" ) >"$work/$1.log" 2>&1
  status=$?
  echo "$status $(( $(date +%s) - start ))" >"$work/$1.result"
}
play with &
sleep 2  # xvfb-run -a picks its display number by looking: one at a time
play without &
wait

passed=0
failed=0
for case in with without; do
  read -r status seconds <"$work/$case.result"
  why=""
  [ "$status" -eq 0 ] || why="exit status $status"
  [ -z "$why" ] && [ "$seconds" -lt "$MIN_SECONDS" ] && why="ended after $seconds s"
  [ -z "$why" ] && grep -q "Can't" "$work/$case.log" && why="start-up error"
  if [ -z "$why" ]; then
    passed=$((passed + 1))
    echo "playthrough $case the soundtrack: passed ($seconds s)"
  else
    failed=$((failed + 1))
    echo "playthrough $case the soundtrack: FAILED ($why)"
    sed 's/^/  | /' "$work/$case.log"
  fi
done
echo "playthrough: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
