#!/bin/sh
# Makes a newcomer's demo folder: the program, its dialog module and hub
# library from BIN, a settings file, an IC profile, a sample firmware fw.bin
# and an emulated bench of one hub running firmware 0x0100 (bench/). With
# --fast the bench's own timings (reset absence, erase) are 0.
# Usage: make-demo-folder.sh BIN FOLDER [--fast]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$(cd "$1" && pwd)
folder=$2
fast=${3:-}
emu="$bin/qshub-emu"
rm -rf "$folder"
mkdir -p "$folder"
cp "$bin/ambrevo" "$bin/AmbrevoDialog.so" "$bin/QsHubLib.so" "$folder/"
cd "$folder"

# The settings name the profile and the file the dialog delivers (a read-back
# such as dump.bin is a bin file too, and may come first); the profile
# describes a flash hub whose firmware keeps its version at 9..10 and its USB
# strings from 0x20 on, counted from its vendor block.
printf '[Ambrevo Config]\r\nIni Name=Flash.ini\r\nDownload File=fw.bin\r\n[Ambrevo Log]\r\nLogCategory=0\r\n' >config.ini
printf '%s\r\n' '[Ambrevo Config]' 'Project Type=FLASH' 'Bus Type=USB' 'Ic Name=VEK8600' \
  'Wait Time=2500' '[Vendor Info M1]' 'Flash BlockSize=4096' 'Flash CodeSize=0x10000' \
  'FWVER Addr=9' 'FWVER DataMode=21' 'USBSTR Addr=0x20' 'Config Addr=0x1F' \
  'Config DataMode=1' >Flash.ini

# The sample firmware the package ships among its examples.
python3 "$here/../packaging/sample-firmware.py" fw.bin

"$emu" init bench --hubs 1 --fw-version 0x0100 $fast >/dev/null
