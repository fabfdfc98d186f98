#!/usr/bin/env bash
# Checks the include layering, then builds and runs every test: plainly (warnings are errors
# there), under AddressSanitizer + UndefinedBehaviorSanitizer, and the threaded tests under
# ThreadSanitizer; fuzzes the music path for a bounded time; plays the built demo through with
# and without its soundtrack; builds and checks the Debian package and the installed program; and builds
# the web version and tests it in headless Chromium. GL tests run under Xvfb with
# Mesa's software renderer; audio tests use SDL's dummy driver. Exits non-zero on any failure.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh

JOBS=$(nproc)
export SDL_AUDIODRIVER=dummy
export LIBGL_ALWAYS_SOFTWARE=1
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tools/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1

configure() { # dir, extra cmake args...
  local dir=$1; shift
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

passed=0
failed=0
SLOW_SECONDS=30  # no single test should take longer, even under the sanitizers on 2 cores
slow=""
run_ctest() { # dir, extra ctest args...
  local dir=$1; shift
  local log="$dir/ctest.log" rc=0
  xvfb-run -a -s "-screen 0 1024x768x24 -noreset" \
    ctest --test-dir "$dir" --output-on-failure -j "$JOBS" "$@" 2>&1 | tee "$log" || rc=1
  # "100% tests passed, 0 tests failed out of 44"
  local line total nfail
  line=$(grep -E 'tests failed out of [0-9]+' "$log" | tail -n 1)
  total=$(sed -E 's/.* out of ([0-9]+).*/\1/' <<<"$line")
  nfail=$(sed -E 's/.* ([0-9]+) tests failed.*/\1/' <<<"$line")
  if [ -z "$line" ]; then rc=1; else passed=$((passed + total - nfail)); failed=$((failed + nfail)); fi
  # "  5/172 Test  #74: Suite.Name ......   Passed    0.21 sec"
  slow+="$(sed -nE 's/^.*Test +#[0-9]+: ([^ ]+) .* ([0-9]+\.[0-9]+) sec$/\2 \1/p' "$log" |
          awk -v dir="$dir" -v limit="$SLOW_SECONDS" '$1 > limit { printf "  %7.2f s  %s (%s)\n", $1, $2, dir }')"$'\n'
  return $rc
}

status=0

# The music path fuzzed (libFuzzer, FUZZ_RUNS runs from seed 1) in the background
# while the sanitizer tests run: it takes one core, where the tests leave time over.
# clang builds the platform and audio libraries instrumented for the fuzzer (DEMO_FUZZ, no GL);
# the seeds come from the test fixture writer, and the crash reproducers kept in
# tests/fuzz/regressions run first. A fixed seed and count of runs make the run the same on
# every machine (a fresh clone starts with an empty corpus), so a new finding fails here at
# once and not by chance on a later run; the time limit is only a guard. vorbisfile leaks on
# some files it fails to open, so leak checking is off: the target checks the memory
# manager's blocks.
FUZZ_RUNS=${FUZZ_RUNS:-250000}
fuzz_music() {
  # A build folder left by the former stand-alone fuzz project is configured afresh.
  grep -qs '^CMAKE_HOME_DIRECTORY:INTERNAL=.*/tests/fuzz$' build/fuzz/CMakeCache.txt && rm -rf build/fuzz/CMakeCache.txt build/fuzz/CMakeFiles
  configure build/fuzz -DCMAKE_CXX_COMPILER=clang++ -DDEMO_FUZZ=ON
  cmake --build build/fuzz -j "$JOBS" --target fuzz_music make_seeds >build/fuzz-build.log 2>&1 || { cat build/fuzz-build.log; return 1; }
  rm -rf build/fuzz/seeds build/fuzz/corpus
  mkdir -p build/fuzz/seeds build/fuzz/corpus
  build/fuzz/tests/fuzz/make_seeds build/fuzz/seeds
  local dirs=(build/fuzz/corpus build/fuzz/seeds)
  [ -d tests/fuzz/regressions ] && dirs+=(tests/fuzz/regressions)
  if ASAN_OPTIONS=detect_leaks=0 build/fuzz/tests/fuzz/fuzz_music -seed=1 -runs="$FUZZ_RUNS" -max_total_time=300 -timeout=10 \
       -rss_limit_mb=2048 -artifact_prefix=build/fuzz/ -print_final_stats=1 "${dirs[@]}" \
       >build/fuzz/fuzz.log 2>&1; then
    tail -n 6 build/fuzz/fuzz.log
    echo "fuzzing: passed ($FUZZ_RUNS runs from seed 1)"
  else
    tail -n 40 build/fuzz/fuzz.log
    echo "fuzzing: failed: the reproducer is in build/fuzz/ (keep it in tests/fuzz/regressions)"
    return 1
  fi
}

echo "== include layering"
if bash tools/check-layers.sh; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

echo "== plain build"
configure build/test -DDEMO_WERROR=ON
cmake --build build/test -j "$JOBS"
run_ctest build/test || status=1

# The built demo played through as a user would, in the background while the other builds
# run (niced: it takes only what they leave over; the demo keeps its own clock).
bash tools/playthrough.sh "$PWD/build/test/zorbla/zorbla" build/test/SOUNDTRACK_MAINTHEMEVERSION.ogg \
  >build/test/playthrough.log 2>&1 &
playthrough=$!

# The Debian package made from the plain build's programs, linted and its contents checked, and
# the program installed into a temporary prefix and played through from an empty folder, also
# in the background.
bash tools/package-test.sh build/test/tests/check_played build/test >build/test/package-test.log 2>&1 &
package=$!

# The web build and its browser tests, in the background too (niced): they need the plain
# build's capture program and soundtrack, and little else of the machine but one core.
nice -n 5 bash tools/webtest.sh build/test >build/webtest.log 2>&1 &
webtest=$!

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
configure build/asan -DDEMO_SANITIZE=address,undefined -DDEMO_BENCHMARKS=OFF
cmake --build build/asan -j "$JOBS"
mkdir -p build/fuzz
fuzz_music >build/fuzz/summary.log 2>&1 &
fuzz=$!
run_ctest build/asan || status=1

echo "== ThreadSanitizer (threaded tests)"
# The subsystems with threads of their own, and capture's frame writer.
configure build/tsan -DDEMO_SANITIZE=thread -DDEMO_BENCHMARKS=OFF "-DDEMO_TEST_SUBSYSTEMS=osal;audio"
cmake --build build/tsan -j "$JOBS" --target test_osal test_audio test_capturewriter
run_ctest build/tsan -R 'Threads\.' || status=1

echo "== fuzzing the music path"
wait "$fuzz" || status=1
cat build/fuzz/summary.log
if grep -q '^fuzzing: passed' build/fuzz/summary.log; then passed=$((passed + 1)); else failed=$((failed + 1)); status=1; fi

# A step that ran in the background: waits for it, prints its log and counts its closing
# line, "NAME: N passed, M failed" (a missing line is one failure).
collect() { # title, name, pid, log
  echo "== $1"
  wait "$3" || status=1
  cat "$4"
  local line
  line=$(grep -E "^$2: [0-9]+ passed, [0-9]+ failed" "$4" || true)
  if [ -z "$line" ]; then
    failed=$((failed + 1)); status=1
  else
    passed=$((passed + $(sed -E 's/.*: ([0-9]+) passed.*/\1/' <<<"$line")))
    failed=$((failed + $(sed -E 's/.* ([0-9]+) failed.*/\1/' <<<"$line")))
  fi
}
collect "playthrough of the built demo" playthrough "$playthrough" build/test/playthrough.log
collect "the package and the installed program" package "$package" build/test/package-test.log
collect "the web build in headless Chromium" webtest "$webtest" build/webtest.log

echo
if grep -q . <<<"$slow"; then
  echo "tests over $SLOW_SECONDS s:"
  grep . <<<"$slow" | sort -rn
fi
echo "all: $passed passed, $failed failed"
exit $status
