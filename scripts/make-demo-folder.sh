#!/bin/sh
# Makes a newcomer's demo folder: the program, its dialog module and hub
# library from BIN, a settings file, an IC profile, a sample firmware fw.bin
# and an emulated bench of one hub running firmware 0x0100 (bench/). With
# --fast the bench's own timings (reset absence, erase) are 0.
# Usage: make-demo-folder.sh BIN FOLDER [--fast]
set -eu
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

# A sample firmware of 64 KiB, the hub's code area: the tag 0x55 0xAA in the
# last 256-byte block, where the hub's boot code looks, and that block's
# vendor information: version 1.29 and the USB strings, whose serial is the
# one the bench's hub reports. The running hub reports the version it finds at
# 9..10 of its flash, so the version stands there as well.
python3 - <<'EOF'
image = bytearray((i * 31 + (i >> 8)) & 0xFF for i in range(0x10000))
for at in range(0, len(image), 256):
    image[at] = 0x11  # no accidental tag at any other block start
strings = b""
for text in (b"Quelvane", b"USB 3.2 Hub", b"2C7E86200001"):
    strings += bytes([len(text) + 2, 0x03]) + text
for base in (0, 0xFF00):
    image[base + 9:base + 11] = (0x0129).to_bytes(2, "big")
    image[base + 0x20:base + 0x20 + len(strings)] = strings
    image[base + 0x1F] = 0x20 + len(strings) + 1  # the config byte: where the area ends
image[0xFF00:0xFF02] = b"\x55\xAA"
open("fw.bin", "wb").write(image)
EOF

"$emu" init bench --hubs 1 --fw-version 0x0100 $fast >/dev/null
