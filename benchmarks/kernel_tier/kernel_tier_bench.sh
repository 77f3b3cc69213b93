#!/bin/sh
# The kernel tier's figures, each from runs side by side in one invocation (a release build with
# the kernel tier, BUILD_DIR, usually build/release):
#
# - the tier's wall time split over its guests, as the test command runs it, against the same
#   scenarios in one guest, one run right after the other;
# - a lone hub's firmware update (-w) through the kernel against the same update on a bench of the
#   same timings, taking turns in one guest (the scenario KernelFigures.*, which the tier itself
#   leaves out).
#
#   benchmarks/kernel_tier/kernel_tier_bench.sh [BUILD_DIR]
#
# Limits: the split tier within 0.4 of one guest, the update through the kernel within 1.05 of
# the bench's; the exit status is 0 when every run passed and both limits held.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
source=$(cd "$here/../.." && pwd)
build=$(cd "${1:-$source/build/release}" && pwd)
tier=$source/tests/kernel/run-tier.sh
log=$(mktemp -d "${TMPDIR:-/tmp}/kernel-tier-bench.XXXXXX")
trap 'rm -rf "$log"' EXIT

elapsed() {  # elapsed LOG COMMAND...: runs COMMAND, its output into LOG; prints its seconds
  out=$1
  shift
  start=$(date +%s.%N)
  status=0
  "$@" >"$out" 2>&1 || status=$?
  end=$(date +%s.%N)
  [ "$status" -eq 0 ] || {
    tail -n 30 "$out" >&2
    echo "kernel tier bench: $* failed" >&2
    exit 1
  }
  echo "$start $end" | awk '{ printf "%.1f", $2 - $1 }'
}

one=$(elapsed "$log/one" env AMBREVO_KERNEL_SHARDS=1 "$tier" "$build" "$source")
split=$(elapsed "$log/split" "$tier" "$build" "$source")
guests=$(sed -n 's/^kernel tier: \([0-9]*\) guest(s) ran.*/\1/p' "$log/split")
elapsed "$log/figures" env AMBREVO_KERNEL_SHARDS=1 "$tier" "$build" "$source" \
  'KernelFigures.*' >/dev/null
lone=$(sed -n 's/^figure: lone hub -w, //p' "$log/figures")
ratio=$(sed -n 's/^figure: lone hub -w, .*ratio \([0-9.]*\)$/\1/p' "$log/figures")

echo "kernel tier, $(nproc) cores"
echo "  one guest: $one s; $guests guests: $split s; ratio $(echo "$split $one" | awk '{ printf "%.3f", $1 / $2 }') (limit 0.4)"
echo "  lone hub -w: $lone (limit 1.05)"
echo "$split $one $ratio" | awk '{ exit !($1 / $2 <= 0.4 && $3 <= 1.05) }'
