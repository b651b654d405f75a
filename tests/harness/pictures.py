"""Picture files and pixels: the working folders the program runs in, the one PNG writer (the
window test's screenshot and the picture table's PNG in disguise), the BMP reader the screen
checks compare with, and pixel counts over raw RGB bytes (3 bytes a pixel, row by row).
"""

import contextlib
import os
import re
import shutil
import struct
import tempfile
import zlib

# The program's two pictures, read from its working directory: the sprite, the background.
PICTURES = ("obrazek.bmp", "pozadi.bmp")
MAGENTA = (255, 0, 255)


def prepare_workdir(data_dir, dest, omit=(), replace=None):
    """Copies the pictures from data_dir to dest, leaving out `omit` and writing
    `replace` ({name: bytes}) instead of the real file."""
    replace = replace or {}
    os.makedirs(dest, exist_ok=True)
    for name in PICTURES:
        if name in omit:
            continue
        if name in replace:
            with open(os.path.join(dest, name), "wb") as out:
                out.write(replace[name])
        else:
            shutil.copyfile(os.path.join(data_dir, name), os.path.join(dest, name))
    return dest


@contextlib.contextmanager
def workdir(data_dir, omit=(), replace=None):
    """A temporary working directory holding the pictures (see prepare_workdir)."""
    with tempfile.TemporaryDirectory(prefix="sprites-") as dest:
        yield prepare_workdir(data_dir, dest, omit, replace)


def png_bytes(width, height, rgb, alpha=False):
    """A PNG file of 8-bit RGB pixels (row by row, no padding), or RGBA ones with alpha."""
    stride = width * (4 if alpha else 3)
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body))

    header = struct.pack(">IIBBBBB", width, height, 8, 6 if alpha else 2, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b"")


def read_bmp(path):
    """(width, height, RGB bytes top row first) of an uncompressed 24-bit BMP file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path} is not a BMP file")
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    compression = int.from_bytes(data[30:34], "little")
    if bits != 24 or compression != 0:
        raise ValueError(f"{path}: only uncompressed 24-bit BMP is read here")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        # Positive heights are stored bottom row first.
        row = height - 1 - y if height > 0 else y
        bgr = data[offset + row * stride:offset + row * stride + width * 3]
        rgb = bytearray(bgr)
        rgb[0::3], rgb[2::3] = bgr[2::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), b"".join(rows)


def find_colour(rgb, colour):
    """Index of the first pixel of exactly this (r, g, b) colour, or None."""
    needle = bytes(colour)
    at = rgb.find(needle)
    while at >= 0:
        if at % 3 == 0:
            return at // 3
        at = rgb.find(needle, at + 1)
    return None


def count_colours(rgb):
    return len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})


def count_colour(rgb, colour):
    """How many pixels are exactly this (r, g, b) colour."""
    return sum(1 for i in range(0, len(rgb), 3) if tuple(rgb[i:i + 3]) == colour)


def rule_number(page, function):
    """The number the limits page (docs/limits.md) gives the rule that the function of that name
    applies: tests name a rule by its function, so a rule added anywhere renumbers no test."""
    number = None
    with open(page, encoding="utf-8") as text:
        for line in text:
            item = re.match(r"(\d+)\. ", line)
            number = int(item.group(1)) if item else number
            if f"`{function}`" in line:
                return number
    raise AssertionError(f"{page} names no rule applied by {function}")
