#!/usr/bin/env bash
# Builds everything but the benchmarks and the Python module (which an
# interpreter cannot load with the sanitizers) with AddressSanitizer and
# UndefinedBehaviorSanitizer in build-sanitize/ and runs the whole test suite
# there: the first memory error, leak or undefined behaviour stops the test
# that meets it, and the test fails.
set -euo pipefail
cd "$(dirname "$0")/.."
# -O1 with line tables only: the reports keep file and line, and the build
# takes far less time than a fully optimised one with full debug data.
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1 -DNDEBUG" \
  -DTESSALY_SANITIZE=ON -DTESSALY_BUILD_BENCHMARKS=OFF -DTESSALY_BUILD_PYTHON=OFF >/dev/null
cmake --build build-sanitize -j "$(nproc)"
export QT_QPA_PLATFORM=offscreen
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:detect_stack_use_after_return=1:strict_init_order=1:check_initialization_order=1"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1"
export LSAN_OPTIONS="suppressions=$PWD/scripts/lsan_suppressions.txt:print_suppressions=0"
ctest --test-dir build-sanitize --output-on-failure -j "$(nproc)"
