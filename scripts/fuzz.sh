#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with Clang in build-fuzz/ and runs
# each for a bounded time, all at once, from its seed corpus in
# fuzz/corpus/<target> (new inputs go to build-fuzz/corpus/<target>, crash
# inputs to build-fuzz/artifacts/). Fails on any crash, leak, sanitizer
# report, input slower than 10 s or memory beyond the limits below.
#
#   bash scripts/fuzz.sh [seconds per target] [target ...]
#
# Targets: pattern_file, number_text, initial_values, instrument_file (all by
# default).
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
seconds="${1:-60}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(pattern_file number_text initial_values instrument_file)

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DTESSALY_BUILD_FUZZ=ON -DTESSALY_BUILD_GUI=OFF -DTESSALY_BUILD_TESTS=OFF -DTESSALY_BUILD_BENCHMARKS=OFF \
  -DTESSALY_BUILD_PYTHON=OFF >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Largest input per target. Memory follows from it: a pattern file holds at
# most one point for every two bytes, each a 16-byte real in a handful of
# arrays and about 20 bytes of saved text; with a margin of 100,000 points
# for the fixed needs, no single allocation may exceed 48 bytes per possible
# point (malloc_limit_mb). The
# whole process may not pass 1024 MB: AddressSanitizer and libFuzzer alone
# take about 450 MB, the inputs' own needs a few tens.
max_len_of() {
  case "$1" in
    pattern_file) echo 16384 ;;
    number_text) echo 256 ;;
    *) echo 8192 ;;
  esac
}

declare -A pid
for t in "${targets[@]}"; do
  max_len="$(max_len_of "$t")"
  malloc_mb=$(( (max_len + 100000) * 48 / 1048576 + 1 ))
  mkdir -p "build-fuzz/corpus/$t" "build-fuzz/artifacts/$t"
  ASAN_OPTIONS="detect_leaks=1:halt_on_error=1" UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1" \
    LSAN_OPTIONS="suppressions=$root/scripts/lsan_suppressions.txt" \
    "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -timeout=10 -max_len="$max_len" \
    -malloc_limit_mb="$malloc_mb" -rss_limit_mb=1024 -print_final_stats=1 \
    -artifact_prefix="$root/build-fuzz/artifacts/$t/" \
    "$root/build-fuzz/corpus/$t" "$root/fuzz/corpus/$t" >"build-fuzz/$t.log" 2>&1 &
  pid[$t]=$!
done

failed=0
for t in "${targets[@]}"; do
  if wait "${pid[$t]}"; then
    runs="$(sed -n 's/^stat::number_of_executed_units: *//p' "build-fuzz/$t.log")"
    rss="$(sed -n 's/^stat::peak_rss_mb: *//p' "build-fuzz/$t.log")"
    echo "fuzz $t: ${runs:-?} inputs in ${seconds} s, peak ${rss:-?} MB, no fault"
  else
    failed=1
    echo "fuzz $t: FAILED, see build-fuzz/$t.log; the input is in build-fuzz/artifacts/$t/"
    tail -n 60 "build-fuzz/$t.log"
  fi
done
exit "$failed"
