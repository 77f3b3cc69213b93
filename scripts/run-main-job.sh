#!/bin/sh
# Builds Ambrevo and runs its main job in a fresh program folder: a firmware
# update of an emulated hub with the console progress, a read-back of the
# flash, and a comparison of the dump with the firmware.
set -eu
cd "$(dirname "$0")/.."
scripts/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DAMBREVO_WERROR=ON >/dev/null
cmake --build build/release -j "$jobs" --target ambrevo QsHubLib qshub-emu
emu="$PWD/build/release/bin/qshub-emu"

demo=build/demo
rm -rf "$demo"
mkdir -p "$demo"
cp build/release/bin/ambrevo build/release/bin/AmbrevoDialog.so build/release/bin/QsHubLib.so "$demo/"
cd "$demo"

# The settings name the profile; the profile describes a flash hub whose
# firmware keeps its version at 9..10 and its USB strings from 0x20 on.
printf '[Ambrevo Config]\r\nIni Name=Flash.ini\r\n[Ambrevo Log]\r\nLogCategory=0\r\n' >config.ini
printf '%s\r\n' '[Ambrevo Config]' 'Project Type=FLASH' 'Bus Type=USB' 'Ic Name=VEK8600' \
  'Wait Time=2500' '[Vendor Info M1]' 'Flash BlockSize=4096' 'Flash CodeSize=0x10000' \
  'FWVER Addr=9' 'FWVER DataMode=21' 'USBSTR Addr=0x20' 'Config Addr=0x1F' \
  'Config DataMode=1' >Flash.ini

# A sample firmware of 64 KiB, the hub's code area: version 1.29 and the tag
# 0x55 0xAA in the last 256-byte block, where the hub's boot code looks.
python3 - <<'EOF'
image = bytearray((i * 31 + (i >> 8)) & 0xFF for i in range(0x10000))
for at in range(0, len(image), 256):
    image[at] = 0x11  # no accidental tag at any other block start
image[9:11] = (0x0129).to_bytes(2, "big")
strings = b""
for text in (b"Quelvane", b"USB 3.2 Hub", b"AMB000000129"):
    strings += bytes([len(text) + 2, 0x03]) + text
image[0x20:0x20 + len(strings)] = strings
image[0x1F] = 0x20 + len(strings) + 1  # the config byte: where the area ends
image[0xFF00:0xFF02] = b"\x55\xAA"
open("fw.bin", "wb").write(image)
EOF

"$emu" init bench --hubs 1 --fw-version 0x0100 >/dev/null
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
