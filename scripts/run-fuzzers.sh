#!/bin/sh
# Builds the libFuzzer targets (clang, every library instrumented for
# coverage, AddressSanitizer and UndefinedBehaviorSanitizer) and runs each
# for the given number of seconds (default 60), growing its corpus under
# build/fuzz/corpus. A failing input is left in build/fuzz/ and ends the run.
#   scripts/run-fuzzers.sh [seconds-per-target]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-60}
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DAMBREVO_SANITIZE="address;undefined" \
  -DAMBREVO_FUZZ=ON -DAMBREVO_BUILD_TESTS=OFF -DAMBREVO_BUILD_BENCHMARKS=OFF -DAMBREVO_WERROR=ON >/dev/null
cmake --build build/fuzz -j "$jobs" --target fuzzers
for f in build/fuzz/bin/fuzz_*; do
  name=$(basename "$f")
  seeds=fuzz/$(echo "$name" | sed 's/^fuzz_//; s/_load$//')/seeds
  corpus=build/fuzz/corpus/$name
  mkdir -p "$corpus"
  echo "-- $name, $seconds s"
  "$f" -max_total_time="$seconds" -max_len=4096 -print_final_stats=1 -artifact_prefix=build/fuzz/ \
    "$corpus" "$seeds" >build/fuzz/$name.log 2>&1 ||
    { tail -n 40 build/fuzz/$name.log; exit 1; }
  grep -E "^stat::(number_of_executed_units|new_units_added)" build/fuzz/$name.log || true
done
echo "no fuzzer found a failing input"
