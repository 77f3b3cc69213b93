#!/bin/sh
# A newcomer's demo folder is a working station: made as the main job makes
# it, its dialog (unattended) updates the hub and passes, and a console read
# gives back the firmware. Usage: demo_folder_test.sh SOURCE BIN
set -eu
source=$1
bin=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
"$source/scripts/make-demo-folder.sh" "$bin" "$scratch/demo" --fast
cd "$scratch/demo"
export QSHUB_BENCH="$PWD/bench"
status=0
QT_QPA_PLATFORM=offscreen ./ambrevo >dialog.out 2>&1 || status=$?
if [ "$status" -ne 0 ]; then
  echo "the demo folder's dialog failed with exit status $status:" >&2
  cat dialog.out >&2
  exit 1
fi
"$bin/qshub-emu" show bench >shown.txt
grep -q 'running firmware 0x0129' shown.txt || { cat shown.txt >&2; exit 1; }
./ambrevo -r dump.bin >/dev/null
cmp dump.bin fw.bin
echo "the demo folder's dialog passed and the hub runs fw.bin"
