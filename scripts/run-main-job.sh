#!/bin/sh
# Builds Ambrevo and runs its main job in a fresh program folder: a firmware
# update of an emulated hub with the console progress, a read-back of the
# flash, a comparison of the dump with the firmware, and the dialog of the
# same folder, unattended, updating the hub again.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs" --target ambrevo QsHubLib qshub-emu
emu="$PWD/build/release/bin/qshub-emu"

demo=build/demo
scripts/make-demo-folder.sh build/release/bin "$demo"
cd "$demo"
export QSHUB_BENCH="$PWD/bench"
echo "== the emulated hub before the update"
"$emu" show bench

echo
echo "== ambrevo -w fw.bin"
./ambrevo -w fw.bin

echo
echo "== the emulated hub after the update"
"$emu" show bench

echo
echo "== ambrevo -r dump.bin"
./ambrevo -r dump.bin
if cmp -s dump.bin fw.bin; then
  echo "The flash read back from the hub equals fw.bin ($(wc -c <dump.bin) bytes)."
else
  echo "The flash read back from the hub differs from fw.bin." >&2
  exit 1
fi

# The same folder is a station: the dialog, unattended, updates a hub that
# runs the old firmware again and ends with PASS.
"$emu" init bench --hubs 1 --fw-version 0x0100 --force >/dev/null
echo
echo "== ./ambrevo (the dialog, unattended), on a hub with firmware 0x0100"
if QT_QPA_PLATFORM=offscreen ./ambrevo; then
  echo "The dialog passed; the hub now runs:"
  "$emu" show bench | grep running
else
  status=$?
  echo "The dialog failed with exit status $status." >&2
  exit 1
fi
