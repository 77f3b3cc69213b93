#!/usr/bin/env python3
"""Writes the sample firmware of the Sample-Flash.ini profile: 64 KiB, the hub's
code area, with the tag 0x55 0xAA in the last 256-byte block, where the hub's
boot code looks, and that block's vendor information: version 1.29 and the USB
strings, whose serial is the one an emulated bench's first hub reports. The
running hub reports the version it finds at 9..10 of its flash, so the version
stands there as well.

usage: sample-firmware.py OUT
"""
import sys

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
with open(sys.argv[1], "wb") as out:
    out.write(image)
