#!/bin/sh
# Builds and runs every test: the normal build, an AddressSanitizer and
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the threaded
# tests, and short fuzzing runs when clang is at hand.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

echo "== release build and tests"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs" --timeout 300

echo "== address and undefined-behaviour sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAMBREVO_SANITIZE="address;undefined" -DAMBREVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build/asan --output-on-failure -j "$jobs" --timeout 600

echo "== thread sanitizer (threaded tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAMBREVO_SANITIZE=thread -DAMBREVO_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build build/tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir build/tsan -L threaded --output-on-failure \
  -j "$jobs" --timeout 600

if command -v clang++ >/dev/null 2>&1; then
  echo "== fuzzers (short runs)"
  cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DAMBREVO_SANITIZE="address;undefined" \
    -DAMBREVO_FUZZ=ON -DAMBREVO_BUILD_TESTS=OFF -DAMBREVO_BUILD_BENCHMARKS=OFF >/dev/null
  cmake --build build/fuzz -j "$jobs" --target fuzzers
  for f in build/fuzz/bin/fuzz_*; do
    name=$(basename "$f")
    seeds=fuzz/$(echo "$name" | sed 's/^fuzz_//; s/_load$//')/seeds
    corpus=build/fuzz/corpus/$name
    mkdir -p "$corpus"
    echo "-- $name"
    "$f" -runs=50000 -max_total_time=15 -max_len=4096 "$corpus" "$seeds" >build/fuzz/$name.log 2>&1 ||
      { tail -n 40 build/fuzz/$name.log; exit 1; }
  done
fi
echo "all tests passed"
