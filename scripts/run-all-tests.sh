#!/bin/sh
# Builds and runs every test: the normal build, an AddressSanitizer and
# UndefinedBehaviorSanitizer build, a ThreadSanitizer build of the threaded
# tests, and the kernel tier. Every build replays the fuzzers' seeds as tests;
# the fuzzers themselves run from scripts/run-fuzzers.sh.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
# Most end-to-end tests spend their time in the waits a hub mandates, not on
# the processor: several of them share a core.
test_jobs=$((jobs * 3))
started=$(date +%s)
phase() { echo "== $1 (at $(($(date +%s) - started)) s)"; }

phase "release build"
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs"

# The kernel tier's guests wait on their hubs far more than they compute: started
# as soon as the programs they run are built, they run beside every later phase.
# In a process group of its own, so that a phase that fails stops its guests too.
kernel_log=build/release/kernel-tier.log
setsid ctest --test-dir build/release -L kernel --output-on-failure --timeout 600 \
  >"$kernel_log" 2>&1 </dev/null &
kernel_tier=$!
trap 'kill -- "-$kernel_tier" 2>/dev/null || true' EXIT
# What runs beside the guests yields the processor to them: on a machine of few
# cores a build would otherwise starve a guest whose scenarios time its hubs.
beside="nice -n 10"

phase "release tests"
$beside ctest --test-dir build/release -LE kernel --output-on-failure -j "$test_jobs" --timeout 300

phase "address and undefined-behaviour sanitizers"
cmake -S . -B build/asan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAMBREVO_SANITIZE="address;undefined" -DAMBREVO_BUILD_BENCHMARKS=OFF -DAMBREVO_WERROR=ON >/dev/null
$beside cmake --build build/asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  $beside ctest --test-dir build/asan --output-on-failure -j "$test_jobs" --timeout 600

phase "thread sanitizer (threaded tests)"
cmake -S . -B build/tsan -G Ninja -DCMAKE_BUILD_TYPE=Debug \
  -DAMBREVO_SANITIZE=thread -DAMBREVO_BUILD_BENCHMARKS=OFF -DAMBREVO_WERROR=ON >/dev/null
$beside cmake --build build/tsan -j "$jobs" --target threaded_tests
TSAN_OPTIONS=halt_on_error=1 $beside ctest --test-dir build/tsan -L threaded --output-on-failure \
  -j "$jobs" --timeout 600

phase "kernel tier"
kernel_status=0
wait "$kernel_tier" || kernel_status=$?
trap - EXIT
cat "$kernel_log"
if [ "$kernel_status" -ne 0 ]; then
  echo "the kernel tier failed (its log: $kernel_log)" >&2
  exit 1
fi

phase "end"
echo "all tests passed"
