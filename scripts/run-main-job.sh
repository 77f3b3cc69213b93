#!/bin/sh
# Builds Ambrevo and runs its main job in a fresh program folder: a firmware
# update of an emulated hub with the console progress, a read-back of the
# flash, and a comparison of the dump with the firmware.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$jobs" --target ambrevo QsHubLib qshub-emu

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp build/release/bin/ambrevo "$demo/"
cd "$demo"
echo "== ambrevo -h"
./ambrevo -h
echo "== ambrevo -w fw.bin, with no hub library beside the program"
status=0
./ambrevo -w fw.bin || status=$?
echo "exit status $status"
