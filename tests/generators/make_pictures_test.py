#!/usr/bin/env python3
"""generators/make_pictures remakes the shipped pictures: what it writes is data/'s two files
byte for byte. A difference is named by where it falls: a header field, or a pixel.

    make_pictures_test.py --tool build/generators/make_pictures --data data
"""

import argparse
import os
import struct
import subprocess
import sys
import tempfile

# The fields of the file header and the 40-byte info header: (offset, size, name).
FIELDS = [(0, 2, "signature"), (2, 4, "file size"), (6, 4, "reserved"), (10, 4, "pixel offset"),
          (14, 4, "info header size"), (18, 4, "width"), (22, 4, "height"), (26, 2, "planes"),
          (28, 2, "bit count"), (30, 4, "compression"), (34, 4, "image size"),
          (38, 4, "horizontal resolution"), (42, 4, "vertical resolution"), (46, 4, "colours used"),
          (50, 4, "important colours")]


def where(data, at):
    """What byte `at` of a 24-bit BMP is: a header field, or a pixel (x, y from the top)."""
    for offset, size, name in FIELDS:
        if offset <= at < offset + size:
            return f"the header's {name} field"
    pixels, = struct.unpack_from("<I", data, 10)
    width, height = struct.unpack_from("<ii", data, 18)
    stride = (width * 3 + 3) // 4 * 4
    row, column = divmod(at - pixels, stride)
    y = row if height < 0 else abs(height) - 1 - row
    return f"pixel ({column // 3}, {y})" if column < 3 * width else f"row {y}'s padding"


def read(path):
    with open(path, "rb") as f:
        return f.read()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--tool", required=True)
    parser.add_argument("--data", required=True, help="the shipped pictures' folder")
    args = parser.parse_args()
    differences = []
    with tempfile.TemporaryDirectory(prefix="make_pictures_") as folder:
        done = subprocess.run([args.tool, folder], capture_output=True, timeout=60)
        if done.returncode != 0 or done.stdout or done.stderr:
            print(f"make_pictures: status {done.returncode}, output {done.stdout + done.stderr!r}", file=sys.stderr)
            return 1
        for name in ("pozadi.bmp", "obrazek.bmp"):
            made, shipped = (read(os.path.join(top, name)) for top in (folder, args.data))
            if made == shipped:
                continue
            if len(made) != len(shipped):
                differences.append(f"{name}: {len(made)} bytes made, {len(shipped)} shipped")
            at = next((i for i, (a, b) in enumerate(zip(made, shipped)) if a != b), None)
            if at is not None:
                count = sum(a != b for a, b in zip(made, shipped))
                differences.append(f"{name}: {count} bytes differ, the first at byte {at}, "
                                   f"{where(shipped, at)}: {made[at]} made, {shipped[at]} shipped")
    for difference in differences:
        print(difference, file=sys.stderr)
    if not differences:
        print("make_pictures made data/pozadi.bmp and data/obrazek.bmp byte for byte")
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
