#!/bin/sh
# Builds and runs the full fault campaign and prints its table (the one in docs/reliability.md).
# Usage: tools/fault_campaign/run-campaign.sh [SEED]
# It runs in one process, niced, so that it shares a small machine politely.
set -eu
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build/release"
seed=${1:-1}
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_WERROR=ON
fi
cmake --build "$build" --target fault-campaign
exec nice -n 10 "$build/tools/fault_campaign/fault-campaign" --seed "$seed"
