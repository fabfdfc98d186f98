#!/usr/bin/env bash
# Plays the built demo through a real sound server, as a user hears it: a private PulseAudio
# server (its own runtime folder, no system daemon, a null sink at 44100 Hz, 16-bit stereo, the
# demo's own format, so the server neither resamples nor converts), SDL's pulseaudio driver,
# the demo rendering at full speed under Xvfb. The sink's monitor is recorded with parec and
# the whole recording must hold the soundtrack sample for sample after its leading silence,
# no frame dropped or repeated. Then the latency of the sound path through the server is
# measured, and the server is stopped under a second demo, which must play on silently to its
# end with status 0.
#
# Usage: soundserver.sh BUILD_DIR [RUNS]   (BUILD_DIR holds zorbla/zorbla, avmeasure/soundmatch,
#        avmeasure/soundlatency and SOUNDTRACK_MAINTHEMEVERSION.ogg; RUNS whole runs, default 1)
# Prints one line per check and ends with "soundserver: N passed, M failed"; exits non-zero on
# any failure. SOUNDSERVER_BUSY=1 runs a busy process beside each whole run.
set -uo pipefail
build=$(cd "$1" && pwd)
runs=${2:-1}
LIMIT_SECONDS=300
# The soundtrack is heard to 75.85 s when the demo quits, but a run through the server comes
# short of that: what the server still holds when the demo closes its stream (about 0.3 s) is
# dropped, and on a busy machine the stream starts up to a second after the demo's clock (one
# fresh-clone run of the test command matched 74.6 s with no discontinuity). What the check is
# for is the run up to there: every frame in order, none dropped or repeated.
MIN_MATCHED_SECONDS=72

work=$(mktemp -d)
servers=()
cleanup() {
  for pid in "${servers[@]}"; do kill "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

passed=0
failed=0
result() { # ok|fail, message, log to show on failure
  if [ "$1" = ok ]; then
    passed=$((passed + 1)); echo "soundserver: $2: passed"
  else
    failed=$((failed + 1)); echo "soundserver: $2: FAILED"
    [ -n "${3:-}" ] && [ -f "$3" ] && sed 's/^/  | /' "$3" | tail -n 40
  fi
}

# Starts a private server in $work/$1; prints its pid after the server answers.
start_server() { # name
  local dir=$work/$1
  mkdir -p "$dir/run" "$dir/home"
  XDG_RUNTIME_DIR=$dir/run HOME=$dir/home PULSE_RUNTIME_PATH=$dir/run \
    pulseaudio -n --daemonize=no --exit-idle-time=-1 --use-pid-file=no --system=no \
      -L "module-null-sink sink_name=demo rate=44100 format=s16le channels=2" \
      -L "module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
      --log-target=file:"$dir/server.log" >/dev/null 2>&1 &
  local pid=$!
  for _ in $(seq 100); do
    PULSE_SERVER=unix:$dir/native pactl info >/dev/null 2>&1 && { echo "$pid"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null
  return 1
}

# Runs the demo from $work/$1 (which holds the soundtrack) against that server; writes
# "status seconds" to $work/$1/result.
play() { # name
  local dir=$work/$1 start
  cp "$build/SOUNDTRACK_MAINTHEMEVERSION.ogg" "$dir/"
  start=$(date +%s)
  ( cd "$dir" && PULSE_SERVER=unix:$dir/native SDL_AUDIODRIVER=pulseaudio LIBGL_ALWAYS_SOFTWARE=1 \
      timeout "$LIMIT_SECONDS" xvfb-run -a -s "-screen 0 1024x768x24 -noreset" "$build/zorbla/zorbla" ) \
    >"$dir/demo.log" 2>&1
  echo "$? $(( $(date +%s) - start ))" >"$dir/result"
}

# A whole run: record the monitor while the demo plays, then match the recording.
whole_run() { # n
  local name=run$1 pid rec busy=""
  pid=$(start_server "$name") || { result fail "run $1: the server does not start" "$work/$name/server.log"; return; }
  servers+=("$pid")
  PULSE_SERVER=unix:$work/$name/native parec -d demo.monitor --format=s16le --rate=44100 --channels=2 \
    --latency-msec=50 >"$work/$name/recording.raw" 2>"$work/$name/parec.log" &
  rec=$!
  if [ "${SOUNDSERVER_BUSY:-0}" = 1 ]; then
    ( while :; do :; done ) &
    busy=$!
  fi
  local stat0 stat1
  stat0=$(head -n 1 /proc/stat)
  play "$name"
  stat1=$(head -n 1 /proc/stat)
  # How busy the machine was: the load, and the share of time the machine's host took away.
  echo "run $1: load average $(cut -d' ' -f1 /proc/loadavg), steal $(awk -v a="$stat0" -v b="$stat1" 'BEGIN {
    split(a, x); split(b, y); t = 0; for (i = 2; i <= 9; i++) t += y[i] - x[i];
    printf "%.1f%%", t ? 100 * (y[9] - x[9]) / t : 0 }')"
  sleep 1
  kill "$rec" 2>/dev/null; wait "$rec" 2>/dev/null
  [ -n "$busy" ] && { kill "$busy"; wait "$busy" 2>/dev/null; }
  local status seconds
  read -r status seconds <"$work/$name/result"
  if [ "$status" -ne 0 ]; then
    result fail "run $1: the demo ended with status $status" "$work/$name/demo.log"
  elif "$build/avmeasure/soundmatch" "$build/SOUNDTRACK_MAINTHEMEVERSION.ogg" "$work/$name/recording.raw" \
         --min-seconds "$MIN_MATCHED_SECONDS" >"$work/$name/match.log" 2>&1; then
    result ok "run $1: $seconds s, the recording matches the soundtrack ($(tail -n 1 "$work/$name/match.log" | sed 's/^soundmatch: //'))"
  else
    result fail "run $1: the recording does not match the soundtrack" "$work/$name/match.log"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

# The latency through the server, and the server stopping under a playing demo.
latency() {
  local pid
  pid=$(start_server latency) || { result fail "latency: the server does not start" "$work/latency/server.log"; return; }
  servers+=("$pid")
  if PULSE_SERVER=unix:$work/latency/native SDL_AUDIODRIVER=pulseaudio timeout 60 "$build/avmeasure/soundlatency" 5 \
       >"$work/latency/latency.log" 2>&1; then
    result ok "latency: $(sed -n 2,3p "$work/latency/latency.log" | sed 's/^ *//' | paste -sd ';')"
  else
    result fail "latency" "$work/latency/latency.log"
  fi
  kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null
}

server_stops() {
  local pid status seconds
  pid=$(start_server stops) || { result fail "server stops: the server does not start" "$work/stops/server.log"; return; }
  servers+=("$pid")
  ( sleep 5; kill "$pid" ) &
  play stops
  read -r status seconds <"$work/stops/result"
  if [ "$status" -eq 0 ] && [ "$seconds" -ge 75 ]; then
    result ok "the server stopped 5 s into the demo, which played on silently to its end ($seconds s, status 0)"
  else
    result fail "server stopped under the demo: status $status after $seconds s" "$work/stops/demo.log"
  fi
}

for n in $(seq "$runs"); do whole_run "$n"; done
latency
server_stops
echo "soundserver: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
