#!/usr/bin/env python3
"""Makes the Windows icon from the program's own PNG icons: an ICO whose
images are those PNGs as they are (Windows Vista and later read them).

    packaging/windows/make-ico.py OUT.ico
"""

import os
import struct
import sys

SIZES = (16, 24, 32, 48, 64, 128, 256)
ICONS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "res", "icons",
                     "hicolor")


def ico():
    pictures = []
    for size in SIZES:
        with open(os.path.join(ICONS, f"{size}x{size}", "apps", "brevora.png"), "rb") as f:
            pictures.append((size, f.read()))
    header = struct.pack("<HHH", 0, 1, len(pictures))
    offset = len(header) + 16 * len(pictures)
    entries = b""
    for size, data in pictures:
        side = size % 256  # 0 stands for 256
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in pictures)


if __name__ == "__main__":
    with open(sys.argv[1], "wb") as out:
        out.write(ico())
