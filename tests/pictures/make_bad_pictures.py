#!/usr/bin/env python3
"""Writes pictures the program may meet in place of its own, with the outcome each must have.

    make_bad_pictures.py FOLDER            every case as FOLDER/<case>.bmp, plus FOLDER/cases.tsv
    make_bad_pictures.py --corpus FOLDER   the small regular files only: the fuzzer's seeds

Outcomes: "fail" - the program ends with status 1; "run" - it runs normally; "either" - the
library may read the file either way (versions of SDL2 differ), so both outcomes are right.
Where the two SDL 1.2 libraries (the original 1.2.15, "original", and sdl12-compat over SDL2,
"compat") read a file differently but each always the same way, the case names the outcome
for each. The case says why whenever the outcome is not the same everywhere.

The table holds both sides of every refusal: what the program must refuse (files that are not
regular files, headers SDL 1.2 could not draw, broken files) and what it must still show (every
kind of picture SDL draws, at the size limits, and by every route a user may give it: a link,
a relative link, a chain of links through other folders, a second name).
"""

import os
import shutil
import socket
import struct
import sys
from dataclasses import dataclass
from typing import Callable, Dict, Optional, Tuple, Union

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # the harness: tests/harness
from harness.pictures import MAGENTA, png_bytes  # noqa: E402

FAIL, RUN, EITHER = "fail", "run", "either"
# The two SDL 1.2 libraries.
ORIGINAL, COMPAT = "original", "compat"

BI_RGB, BI_RLE8, BI_RLE4, BI_BITFIELDS = 0, 1, 2, 3
RED, GREEN = (200, 30, 30), (20, 200, 90)
CORPUS_LIMIT = 6000  # bytes per seed file: keeps the committed corpus small


@dataclass
class Case:
    name: str
    expect: Union[str, Dict[str, str]]  # an outcome, or {ORIGINAL: outcome, COMPAT: outcome}
    make: Callable[[str], None]  # creates the case at the given path
    why: str = ""
    content: Optional[bytes] = None  # the file's bytes, for a regular file
    pair: bool = False  # also run as sprite and background at once (the heaviest files)
    # What the picture must look like, (width, height, RGB bytes top row first), where the
    # window is checked too: as the background (if it is the window's size), every pixel no
    # sprite covers; as the sprite, every pixel but the magenta ones, which must not show.
    looks: Optional[Tuple[int, int, bytes]] = None

    def expected(self, library):
        """The outcome with this library (ORIGINAL or COMPAT)."""
        return self.expect[library] if isinstance(self.expect, dict) else self.expect

    def expect_text(self):
        if isinstance(self.expect, dict):
            return ", ".join(f"{library} {outcome}" for library, outcome in self.expect.items())
        return self.expect


# --- pixels ------------------------------------------------------------------------------------

def colour(x, y, keyed=True):
    """A varied pattern; every fifth diagonal is magenta unless keyed is False."""
    if keyed and (x + y) % 5 == 0:
        return MAGENTA
    return (x * 8 % 256, y * 8 % 256, (x ^ y) * 4 % 256)


def palette(count, entry_size=4):
    """count BGR(0) entries; entry 1 is magenta so indexed sprites have a transparent colour."""
    out = b""
    for i in range(count):
        r, g, b = MAGENTA if i == 1 else ((i * 37) % 256, (i * 91) % 256, (i * 53) % 256)
        out += bytes([b, g, r, 0][:entry_size])
    return out


def rows(width, height, bpp, value):
    """Pixel rows packed at bpp bits (most significant first) and padded to 4 bytes."""
    out = bytearray()
    for y in range(height):
        bits = 0
        count = 0
        row = bytearray()
        for x in range(width):
            v = value(x, y)
            if bpp >= 8:
                row += v.to_bytes(bpp // 8, "little")
            else:
                bits = bits << bpp | v
                count += bpp
                if count == 8:
                    row.append(bits)
                    bits = count = 0
        if count:
            row.append(bits << (8 - count))
        row += bytes(-len(row) % 4)
        out += row
    return bytes(out)


def rgb_value(bpp, masks=None):
    """A pixel function giving colour() at bpp bits, through the masks (R, G, B) if given."""
    def shift_into(mask, component):
        if mask == 0:
            return 0
        low = (mask & -mask).bit_length() - 1
        width = (mask >> low).bit_length()
        return (component >> (8 - width) if width < 8 else component << (width - 8)) << low

    def value(x, y):
        c = colour(x, y)
        if masks is None and bpp in (24, 32):
            return c[2] | c[1] << 8 | c[0] << 16
        m = masks or (0x7C00, 0x03E0, 0x001F)
        return shift_into(m[0], c[0]) | shift_into(m[1], c[1]) | shift_into(m[2], c[2])
    return value


# --- files -------------------------------------------------------------------------------------

def info_header(width, height, bpp, compression=BI_RGB, colours_used=0, size=40, masks=(0, 0, 0, 0)):
    """A BITMAPINFOHEADER (40), or a V4 (108) / V5 (124) header, whose masks sit at byte 40."""
    head = struct.pack("<IiiHHIIiiII", size, width, height, 1, bpp, compression, 0, 2835, 2835, colours_used, 0)
    if size > 40:
        head += struct.pack("<IIII", *masks) + b"sRGB"[::-1] + bytes(size - 60)
    return head


def bmp(width, height, bpp, pixels, compression=BI_RGB, colours=b"", masks=b"", info=None, offset=None):
    """A whole BMP file; offset is where the pixels start (the real place unless given)."""
    info = info if info is not None else info_header(width, height, bpp, compression)
    start = 14 + len(info) + len(masks) + len(colours)
    offset = start if offset is None else offset
    file_header = b"BM" + struct.pack("<IHHI", start + len(pixels), 0, 0, offset)
    return file_header + info + masks + colours + pixels


def rgb24(width, height, keyed=True, top_down=False):
    value = lambda x, y: (lambda c: c[2] | c[1] << 8 | c[0] << 16)(colour(x, y, keyed))
    return bmp(width, height, 24, rows(width, height, 24, value),
               info=info_header(width, -height if top_down else height, 24))


def indexed(bpp, width=32, height=32, colours_used=0, entries=None, index=None):
    """A 1, 4 or 8-bit file with `entries` palette entries (all 2^bpp unless given)."""
    entries = (1 << bpp) if entries is None else entries
    index = index or (lambda x, y: (x + y) % (1 << bpp))
    return bmp(width, height, bpp, rows(width, height, bpp, index), colours=palette(entries),
               info=info_header(width, height, bpp, colours_used=colours_used))


def bitfields(bpp, masks, width=32, height=32, header=40):
    """A BI_BITFIELDS file: masks after a 40-byte header, inside a V4/V5 one."""
    pixels = rows(width, height, bpp, rgb_value(bpp, masks))
    if header == 40:
        return bmp(width, height, bpp, pixels, BI_BITFIELDS, masks=struct.pack("<III", *masks),
                   info=info_header(width, height, bpp, BI_BITFIELDS))
    return bmp(width, height, bpp, pixels, BI_BITFIELDS,
               info=info_header(width, height, bpp, BI_BITFIELDS, size=header, masks=(*masks, 0)))


def os2_core(width=32, height=32, bpp=24):
    """The 12-byte OS/2 header: 16-bit sizes and 3-byte palette entries."""
    info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
    colours = palette(1 << bpp, 3) if bpp <= 8 else b""
    value = rgb_value(24) if bpp == 24 else (lambda x, y: (x + y) % (1 << bpp))
    return bmp(width, height, bpp, rows(width, height, bpp, value), colours=colours, info=info)


def header_only(width, height, bpp=24, compression=BI_RGB, info_size=40):
    """A header claiming a size, with a few pixel bytes: nothing like the rows it claims."""
    if info_size == 12:
        info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
    else:
        info = info_header(width, height, bpp, compression)
    return bmp(width, height, bpp, bytes(64), compression, info=info)


def rle8_rows(width, height):
    """Valid RLE8: each row two runs, then end of line; end of bitmap at the end."""
    out = b""
    for y in range(height):
        out += bytes([width // 2, y % 256, width - width // 2, 1, 0, 0])
    return out + b"\x00\x01"


def rle4_rows(width, height):
    """Valid RLE4: runs of two alternating indices, then an absolute run of four pixels."""
    out = b""
    for y in range(height):
        out += bytes([width - 4, (y % 16) << 4 | 1, 0, 4, 0x12, 0x34, 0, 0])
    return out + b"\x00\x01"


def rle(bpp, data, width=32, height=32):
    compression = BI_RLE8 if bpp == 8 else BI_RLE4
    return bmp(width, height, bpp, data, compression, colours=palette(1 << bpp),
               info=info_header(width, height, bpp, compression))


def rle_encode(bpp, width, height, index):
    """What an ordinary encoder writes: each row as runs of one index (two alternating indices
    for 4 bits) and absolute runs of the rest, then end of line; end of bitmap at the end."""
    out = bytearray()
    for y in range(height):
        row = [index(x, y) for x in range(width)]
        x = 0
        while x < width:
            n = 1
            while x + n < width and n < 255 and row[x + n] == row[x]:
                n += 1
            if n >= 3 or width - x < 3:
                out += bytes([n, row[x] if bpp == 8 else row[x] << 4 | row[x]])
                x += n
                continue
            # Absolute run: up to the next run of three, at least 3 and at most 255 pixels.
            end = x + 3
            while end < width and end - x < 255 and not (end + 2 < width and row[end] == row[end + 1] == row[end + 2]):
                end += 1
            literal = row[x:end]
            if bpp == 8:
                packed = bytes(literal)
            else:
                packed = bytes((literal[i] << 4) | (literal[i + 1] if i + 1 < len(literal) else 0)
                               for i in range(0, len(literal), 2))
            out += bytes([0, len(literal)]) + packed + bytes(len(packed) % 2)  # word-aligned
            x = end
        out += b"\x00\x00"
    return bytes(out + b"\x00\x01")


def rle_full_runs(bpp, width, height):
    """Every row in runs of 255 pixels (the longest a run can be), then end of line."""
    value = 0x12 if bpp == 4 else 7
    row = bytes([255, value]) * (width // 255) + (bytes([width % 255, value]) if width % 255 else b"")
    return (row + b"\x00\x00") * height + b"\x00\x01"


def background_index(bpp):
    """A background an encoder meets: broad bands, with a strip of noise at the left."""
    colours = 1 << bpp
    return lambda x, y: (x * 7 + y * 13) * (x ^ y) % colours if x < 48 else (x // 40 + y // 30) % colours


def stated_size(content, size):
    """The file with its header's bfSize field saying size, whatever the file's real size."""
    return content[:2] + struct.pack("<I", size) + content[6:]


def os2_with_gap(bpp, masks, width=32, height=32):
    """An OS/2 file whose rows start after a gap holding three words, read as masks by SDL 1.2.15."""
    info = struct.pack("<IHHHH", 12, width, height, 1, bpp)
    return bmp(width, height, bpp, rows(width, height, 16, rgb_value(16)), masks=struct.pack("<III", *masks),
               info=info)


def masks_in_gap(bpp, masks, width=32, height=32):
    """An unencoded 40-byte-header file whose rows start after a gap holding three words."""
    stored = 16 if bpp == 15 else bpp
    return bmp(width, height, bpp, rows(width, height, stored, rgb_value(stored)), masks=struct.pack("<III", *masks),
               info=info_header(width, height, bpp))


def header_of_size(size, masks, width=32, height=32):
    """A 32-bit BI_BITFIELDS file whose info header is size bytes (52 or 56), masks within it."""
    head = info_header(width, height, 32, BI_BITFIELDS)[:40]
    head = struct.pack("<I", size) + head[4:] + struct.pack("<IIII", *masks)[:size - 40]
    after = bytes([0xFF]) * 4 if size < 56 else b""  # pixels where a larger header's alpha mask is
    return bmp(width, height, 32, after + rows(width, height, 32, rgb_value(32)), BI_BITFIELDS, info=head,
               offset=14 + size)


def long_header(bpp, size, colours, width=640, height=480):
    """A picture of colours, the pixel at (x, y) from the top of colours[(x + y) % count], in a
    file whose info header is size bytes (V4: 108, V5: 124), written as ImageMagick writes
    one: at 1, 4 or 8 bits indexed, the colours first in the palette and others after them
    (none magenta); at 32 bits BI_BITFIELDS with an alpha mask, every pixel opaque (size 40:
    three masks after the header, the fourth byte 0xff as filler).
    Returns (the file, what it looks like)."""
    index = lambda x, y: (x + height - 1 - y) % len(colours)  # rows stored bottom-up
    if bpp == 32:
        value = lambda x, y: (lambda c: 0xFF000000 | c[0] << 16 | c[1] << 8 | c[2])(colours[index(x, y)])
        masks = (0xFF0000, 0xFF00, 0xFF, 0xFF000000)
        info = info_header(width, height, 32, BI_BITFIELDS, size=size, masks=masks)
        after = struct.pack("<III", *masks[:3]) if size == 40 else b""
        content = bmp(width, height, 32, rows(width, height, 32, value), BI_BITFIELDS, masks=after, info=info)
    else:
        entries = [colours[i] if i < len(colours) else (i, 255 - i, 128) for i in range(1 << bpp)]
        info = info_header(width, height, bpp, colours_used=len(entries), size=size,
                           masks=(0xFF0000, 0xFF00, 0xFF, 0xFF000000))
        content = bmp(width, height, bpp, rows(width, height, bpp, index), info=info,
                      colours=b"".join(bytes([b, g, r, 0]) for r, g, b in entries))
    looks = b"".join(bytes(colours[(x + y) % len(colours)]) for y in range(height) for x in range(width))
    return content, (width, height, looks)


def os2_v2_bitfields(masks, width=32, height=32):
    """A 32-bit BI_BITFIELDS file with the 64-byte (OS/2 2.x) header, the masks (R, G, B) within
    it and the fourth byte 0xff as filler. Returns (the file, what it looks like)."""
    head = info_header(width, height, 32, BI_BITFIELDS)[:40]
    head = struct.pack("<I", 64) + head[4:] + struct.pack("<III", *masks) + bytes(12)
    filler = ~(masks[0] | masks[1] | masks[2]) & 0xFFFFFFFF
    value = lambda x, y: rgb_value(32, masks)(x, height - 1 - y) | filler  # rows stored bottom-up
    content = bmp(width, height, 32, rows(width, height, 32, value), BI_BITFIELDS, info=head)
    looks = b"".join(bytes(colour(x, y)) for y in range(height) for x in range(width))
    return content, (width, height, looks)


def with_gap(made, gap):
    """made (the file, its looks) with gap bytes between its palette and its rows, as a sparse
    file: a make function, and the looks."""
    content, looks = made
    offset = struct.unpack_from("<I", content, 10)[0]

    def make(path):
        with open(path, "wb") as out:
            out.write(content[:10] + struct.pack("<I", offset + gap) + content[14:offset])
            out.seek(offset + gap)
            out.write(content[offset:])
    return make, looks


def last_row_unpadded(content, width, bpp):
    """A bottom-up unencoded file without the padding of its last row."""
    return content[:len(content) - ((width * bpp + 31) // 32 * 4 - (width * bpp + 7) // 8)]


def rle8_padded(width, height, data_bytes):
    """RLE8 whose data is an end-of-bitmap code and zeros after it, data_bytes in all."""
    return rle(8, b"\x00\x01" + bytes(data_bytes - 2), width, height)


def bpp_1_largest_under_1_mb(header=40):
    """The most pixels an unencoded file under 1 MB holds: 1 bit each, 16,383 x 511."""
    width, height = 16383, 511
    row = (width + 31) // 32 * 4
    pixels = b"".join(bytes([0x55 if y % 2 else 0x33]) * row for y in range(height))
    return bmp(width, height, 1, pixels, colours=palette(2), info=info_header(width, height, 1, size=header))


# Runs that break the stream: longer than a row, a delta far outside the picture, an absolute
# run with its bytes missing, and no end-of-bitmap marker at all.
BROKEN_RLE8 = bytes([250, 7, 250, 7, 0, 0]) * 40 + bytes([0, 2, 255, 255, 9, 9, 0, 200, 1, 2])
BROKEN_RLE4 = bytes([255, 0x12, 0, 2, 200, 200, 0, 255, 0x12])


# --- the table ---------------------------------------------------------------------------------

def file_case(name, expect, content, why="", pair=False, looks=None):
    def make(path):
        with open(path, "wb") as out:
            out.write(content)
    return Case(name, expect, make, why, content, pair, looks)


def drawn_case(name, made):
    """A picture the program must show, and show right: made is (content, looks)."""
    return file_case(name, RUN, made[0], looks=made[1])


def directory(path):
    os.mkdir(path)


def symlink_loop(path):
    os.symlink(os.path.basename(path), path)  # names itself: opening it fails with ELOOP


def fifo(path):
    os.mkfifo(path)  # no writer: a blocking open would wait for one for ever


def device(path):
    os.symlink("/dev/zero", path)  # endless zeros


def unix_socket(path):
    with socket.socket(socket.AF_UNIX) as listener:
        listener.bind(path)  # the socket file stays after the socket is closed


def symlink_to_nothing(path):
    os.symlink(os.path.basename(path) + ".missing", path)


def symlink_to_directory(path):
    os.mkdir(path + ".d")
    os.symlink(os.path.basename(path) + ".d", path)


# Routes by which a good picture reaches the program: the file itself lies in a folder beside
# the path the program opens.
GOOD = None  # set by cases(): a 32 x 32 picture that serves as sprite and as background


def stored(path):
    """Writes the good picture into a folder beside path; returns the file's path."""
    folder = path + ".d"
    os.makedirs(folder, exist_ok=True)
    real = os.path.join(folder, "real.bmp")
    with open(real, "wb") as out:
        out.write(GOOD)
    return real


def symlink_absolute(path):
    os.symlink(os.path.abspath(stored(path)), path)


def symlink_relative(path):
    os.symlink(os.path.relpath(stored(path), os.path.dirname(path)), path)


def symlink_chain(path):
    """Three links, each relative to the folder it lies in: path -> X.d/sub/one.bmp ->
    ../two.bmp (X.d/two.bmp) -> real.bmp. Reading a link's target from the program's folder
    instead of the link's own goes astray at the second."""
    real = stored(path)
    folder = os.path.dirname(real)
    two = os.path.join(folder, "two.bmp")
    os.symlink("real.bmp", two)
    one = os.path.join(folder, "sub", "one.bmp")
    os.makedirs(os.path.dirname(one), exist_ok=True)
    os.symlink(os.path.join("..", "two.bmp"), one)
    os.symlink(os.path.relpath(one, os.path.dirname(path)), path)


def hard_link(path):
    os.link(stored(path), path)  # a second name of the same file: a regular file


def cases():
    """Every case, in a stable order."""
    gap_make, gap_looks = with_gap(long_header(8, 124, [RED, MAGENTA, GREEN], 32, 32), 200 * 1024 * 1024)
    global GOOD
    good = GOOD = rgb24(32, 32)
    full8 = indexed(8)
    t = [
        # Nothing, or less than a whole header.
        file_case("empty", FAIL, b""),
        file_case("cut_in_file_header", FAIL, good[:9]),
        file_case("cut_in_info_header", FAIL, good[:30]),
        file_case("cut_in_os2_header", FAIL, os2_core()[:22]),
        file_case("cut_in_palette", FAIL, full8[:14 + 40 + 300]),
        file_case("cut_in_pixel_rows", FAIL, good[:14 + 40 + 96 * 20 + 17]),
        file_case("not_bm_magic", FAIL, b"BA" + good[2:]),
        file_case("png_renamed", FAIL, png_bytes(8, 8, bytes(MAGENTA) * 64)),
        Case("directory", FAIL, directory),
        Case("symlink_loop", FAIL, symlink_loop),
        Case("fifo", FAIL, fifo),
        Case("device", FAIL, device),
        Case("unix_socket", FAIL, unix_socket),
        Case("symlink_to_nothing", FAIL, symlink_to_nothing),
        Case("symlink_to_directory", FAIL, symlink_to_directory),
        # The routes by which a picture may reach the program.
        Case("symlink_absolute", RUN, symlink_absolute),
        Case("symlink_relative", RUN, symlink_relative),
        Case("symlink_chain", RUN, symlink_chain),
        Case("hard_link", RUN, hard_link),
        # Sizes.
        file_case("width_0", FAIL, header_only(0, 32)),
        file_case("height_0", FAIL, header_only(32, 0)),
        file_case("top_down", RUN, rgb24(32, 32, top_down=True)),
        file_case("negative_width", FAIL, header_only(-32, 32)),
        file_case("height_int_min", FAIL, header_only(32, -2**31)),
        file_case("size_overflows_32_bits", FAIL, header_only(0x10001, 0x10001)),
        file_case("size_100000", FAIL, header_only(100000, 100000)),
        file_case("size_65536", FAIL, header_only(65536, 65536)),
        file_case("size_65535_os2", FAIL, header_only(65535, 65535, info_size=12)),
        file_case("width_32768", FAIL, header_only(32768, 1)),
        # One pixel wider than a 32-bit surface's 16-bit pitch holds; the widest and the
        # tallest pictures that fit, which must still be shown.
        file_case("width_16384", FAIL, rgb24(16384, 2)),
        file_case("widest_strip", RUN, rgb24(16383, 2)),
        file_case("tallest_strip", RUN, rgb24(2, 32767)),
        file_case("tallest_strip_top_down", RUN, rgb24(2, 32767, top_down=True)),
        file_case("height_32768", FAIL, rgb24(2, 32768)),
        file_case("huge_rle8", FAIL, header_only(30000, 30000, 8, BI_RLE8)),
        file_case("pixels_beyond_end", FAIL, bmp(32, 32, 24, rows(32, 32, 24, rgb_value(24)), offset=50000)),
        # Where the rows lie: after a gap (the offset says where), or with bytes after them.
        file_case("rows_after_a_gap", RUN, bmp(32, 32, 24, bytes(16) + rows(32, 32, 24, rgb_value(24)),
                                              offset=14 + 40 + 16)),
        file_case("bytes_after_the_rows", RUN, good + bytes(100)),
        # Bit depths and palettes.
        file_case("bpp_1", RUN, indexed(1)),
        file_case("bpp_4", RUN, indexed(4)),
        file_case("bpp_8", RUN, full8),
        file_case("bpp_1_largest_under_1_mb", RUN, bpp_1_largest_under_1_mb(), pair=True),
        file_case("bpp_8_colours_used_max", EITHER, indexed(8, colours_used=2**32 - 1),
                  "more colours than 8 bits index: SDL 1.2.15 refuses, SDL2 ignores the extra ones"),
        # Pixels that index past a two-colour palette.
        file_case("bpp_8_short_palette", FAIL, indexed(8, colours_used=2, entries=2)),
        file_case("bpp_8_colours_used_1000", EITHER, indexed(8, colours_used=1000, entries=1000),
                  "more colours than 8 bits index: SDL 1.2.15 refuses, SDL2 ignores the extra ones"),
        file_case("bpp_8_colours_used_257", EITHER, indexed(8, colours_used=257, entries=257),
                  "more colours than 8 bits index: SDL 1.2.15 refuses, SDL2 ignores the extra one"),
        # A palette of fewer colours than 8 bits index, all the pixels use.
        file_case("bpp_8_colours_used_16", RUN, indexed(8, colours_used=16, entries=16, index=lambda x, y: (x + y) % 16)),
        # 1 and 4-bit files are read into 8-bit surfaces, which have room for 17 colours.
        file_case("bpp_4_colours_used_17", RUN, indexed(4, colours_used=17, entries=17)),
        file_case("bpp_16_rgb555", RUN, bmp(32, 32, 16, rows(32, 32, 16, rgb_value(16)))),
        file_case("bpp_16_bitfields_565", RUN, bitfields(16, (0xF800, 0x07E0, 0x001F))),
        file_case("bpp_24", RUN, good),
        file_case("bpp_32_rgb", RUN, bmp(32, 32, 32, rows(32, 32, 32, rgb_value(32)))),
        file_case("bpp_32_bitfields", RUN, bitfields(32, (0x00FF0000, 0x0000FF00, 0x000000FF))),
        file_case("bpp_32_bitfields_bgr", RUN, bitfields(32, (0x000000FF, 0x0000FF00, 0x00FF0000))),
        file_case("bpp_32_v5_header", RUN, bitfields(32, (0x00FF0000, 0x0000FF00, 0x000000FF), header=124)),
        file_case("bpp_24_v4_header", RUN, bmp(32, 32, 24, rows(32, 32, 24, rgb_value(24)),
                                               info=info_header(32, 32, 24, size=108))),
        # V4 and V5 headers (ImageMagick's default: one colour comes out as 1 bit), which
        # SDL 1.2.15 reads the palette of from where their masks are, and 32 bits with an alpha
        # channel, whose fourth byte SDL 1.2.15 keeps: drawn in their own colours, magenta
        # transparent.
        drawn_case("v5_palette_1_bit_one_colour", long_header(1, 124, [RED])),
        # Copied whole with the 40-byte header while SDL reads it: the heaviest such file.
        file_case("v5_bpp_1_largest_under_1_mb", RUN, bpp_1_largest_under_1_mb(124), pair=True),
        drawn_case("v4_palette_1_bit", long_header(1, 108, [RED, MAGENTA])),
        drawn_case("v5_palette_4_bits", long_header(4, 124, [RED, MAGENTA, GREEN])),
        drawn_case("v4_palette_8_bits", long_header(8, 108, [RED, MAGENTA, GREEN])),
        drawn_case("v5_palette_8_bits", long_header(8, 124, [RED, MAGENTA, GREEN])),
        drawn_case("v5_palette_1_bit_magenta_alone", long_header(1, 124, [MAGENTA], 32, 32)),
        drawn_case("v5_32_bits_alpha_magenta_alone", long_header(32, 124, [MAGENTA], 32, 32)),
        drawn_case("v5_32_bits_alpha", long_header(32, 124, [MAGENTA, RED, GREEN], 32, 32)),
        drawn_case("bpp_32_bitfields_filler_0xff", long_header(32, 40, [MAGENTA, RED, GREEN], 32, 32)),
        file_case("bpp_0", FAIL, bmp(32, 32, 0, bytes(64), info=info_header(32, 32, 0))),
        file_case("bpp_7", FAIL, bmp(32, 32, 7, bytes(1024), info=info_header(32, 32, 7))),
        # Bit counts SDL's readers do not know: SDL 1.2 makes a format up from the count (at 23
        # bits, a channel -1 bits short) and keeps it in 8 bits: 257 is read as 1, a format with
        # no palette, which SDL 1.2.15's conversion reads through a null pointer (the program
        # died). 15 bits, which both read as 5-5-5, must still be taken.
        file_case("bpp_23_made_up_format", FAIL, bmp(1, 1, 23, bytes(4), info=info_header(1, 1, 23))),
        file_case("bpp_15", RUN, bmp(32, 32, 15, rows(32, 32, 16, rgb_value(16)), info=info_header(32, 32, 15))),
        file_case("bpp_257_read_as_1", FAIL, bmp(1, 1, 257, bytes(36), info=info_header(1, 1, 257))),
        # Rows said to start at byte 0 (they fit the file), so SDL 1.2.15 reads colour masks from
        # byte 54, and the file ends inside the blue one: the reader fills it up with whatever
        # its variable held.
        file_case("masks_cut_by_the_end_of_the_file", FAIL,
                  b"BM" + struct.pack("<IHHI", 64, 0, 0, 0) + info_header(8, 2, 15)
                  + struct.pack("<II", 0x7C00, 0x03E0) + b"\x1f\x00"),
        # Channels wider than SDL's 8 bits: the conversion's shifts wrap round (undefined).
        file_case("bpp_32_bitfields_10_bits", FAIL, bitfields(32, (0x3FF00000, 0x000FFC00, 0x000003FF))),
        # SDL 1.2.15 reads masks from the gap before the rows of a 15, 16 or 32-bit unencoded
        # file, a gap judged from the header's own size; SDL2 reads none there.
        file_case("bpp_15_gap_16_bit_mask", FAIL, masks_in_gap(15, (0xFFFF, 0, 0))),
        file_case("bpp_16_gap_16_bit_mask", FAIL, masks_in_gap(16, (0xFFFF, 0, 0))),
        file_case("bpp_16_gap_565_masks", RUN, masks_in_gap(16, (0xF800, 0x07E0, 0x001F))),
        file_case("bpp_24_gap_16_bit_mask", RUN, masks_in_gap(24, (0xFFFF, 0, 0))),
        file_case("bpp_32_v4_wide_mask_fields_no_gap", RUN,
                  bmp(32, 32, 32, rows(32, 32, 32, rgb_value(32)),
                      info=info_header(32, 32, 32, size=108, masks=(0xFFFF, 0xFFFF, 0xFFFF, 0)))),
        # SDL2 reads an alpha mask from a BI_BITFIELDS header of 56 bytes or more, not 52.
        file_case("bpp_32_header_56_alpha_16_bits", FAIL, header_of_size(56, (0xFF0000, 0xFF00, 0xFF, 0xFFFF0000))),
        file_case("bpp_32_header_52", RUN, header_of_size(52, (0xFF0000, 0xFF00, 0xFF, 0))),
        # SDL2 reads no masks from the 64-byte header: the program hands them over after a
        # 40-byte one, where both libraries read them.
        drawn_case("bpp_32_header_64_masks_reversed", os2_v2_bitfields((0xFF, 0xFF00, 0xFF0000))),
        drawn_case("bpp_32_header_64_masks_high", os2_v2_bitfields((0xFF000000, 0xFF0000, 0xFF00))),
        # Both libraries read rows of 8 bits or more whole, padding included, and those of
        # fewer bits a byte at a time.
        file_case("bpp_8_last_row_unpadded", FAIL, last_row_unpadded(indexed(8, width=33), 33, 8)),
        file_case("bpp_24_last_row_unpadded", FAIL, last_row_unpadded(rgb24(33, 32), 33, 24)),
        file_case("bpp_4_last_row_unpadded", RUN, last_row_unpadded(indexed(4, width=33), 33, 4)),
        # The copy with a 40-byte header holds the header, the palette and the rows, not a gap.
        Case("v5_palette_8_bits_sprite_200_mb_gap", RUN, gap_make,
             why="held whole, the gap would take the run past the memory ceiling", looks=gap_looks),
        # 2 bits a pixel.
        file_case("bpp_2", {ORIGINAL: FAIL, COMPAT: RUN}, indexed(2),
                  "SDL 1.2.15 refuses 2 bits a pixel, SDL2 reads them"),
        # The file header's stated size is read by neither library.
        file_case("stated_size_too_small", RUN, stated_size(good, 10)),
        file_case("stated_size_too_large", RUN, stated_size(good, 10**7)),
        file_case("os2_core_24", RUN, os2_core()),
        file_case("os2_core_8", RUN, os2_core(bpp=8)),
        # OS/2: whole files shorter than a Windows header alone, unsigned 16-bit sizes, masks
        # in a gap after the 12-byte header.
        file_case("os2_core_1x1_30_bytes", RUN, os2_core(1, 1)),
        file_case("os2_core_1x1_1_bit_36_bytes", RUN, os2_core(1, 1, 1)),
        file_case("os2_core_height_65535", FAIL, os2_core(1, 65535)),
        file_case("os2_core_16", RUN, os2_core(bpp=16)),
        file_case("os2_core_16_gap_16_bit_mask", FAIL, os2_with_gap(16, (0xFFFF, 0, 0))),
        # Compression.
        file_case("rle8", {ORIGINAL: FAIL, COMPAT: RUN}, rle(8, rle8_rows(32, 32)),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle4", {ORIGINAL: FAIL, COMPAT: RUN}, rle(4, rle4_rows(32, 32)),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        # Run-length encoded files need not hold their rows: a few bytes may claim gigabytes.
        # Larger than the window, a picture must have data enough for its pixels at 255 a run,
        # and none may be larger than 4096 x 3072.
        file_case("rle8_bomb", FAIL, rle(8, b"\x00\x01", 16383, 32767)),  # 1,080 bytes
        file_case("rle4_bomb", FAIL, rle(4, b"\x00\x01", 16383, 32767)),
        file_case("rle8_end_of_lines_only", FAIL, rle(8, b"\x00\x00" * 3072 + b"\x00\x01", 4096, 3072)),
        file_case("rle8_deltas_only", FAIL, rle(8, b"\x00\x02\x00\xff" * 17 + b"\x00\x01", 4096, 3072)),
        file_case("rle8_bomb_colours_used_max", FAIL,
                  bmp(16383, 32767, 8, b"\x00\x01", BI_RLE8, colours=palette(256),
                      info=info_header(16383, 32767, 8, BI_RLE8, colours_used=2**32 - 1))),
        file_case("rle8_a_row_over_the_largest", FAIL, rle(8, rle_full_runs(8, 4096, 3073), 4096, 3073)),
        file_case("rle4_a_row_over_the_largest", FAIL, rle(4, rle_full_runs(4, 4096, 3073), 4096, 3073)),
        file_case("rle8_largest", {ORIGINAL: FAIL, COMPAT: RUN}, rle(8, rle_full_runs(8, 4096, 3072), 4096, 3072),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE", pair=True),
        file_case("rle4_largest", {ORIGINAL: FAIL, COMPAT: RUN}, rle(4, rle_full_runs(4, 4096, 3072), 4096, 3072),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE", pair=True),
        # RLE8 is for 8 bits a pixel, RLE4 for 4: SDL2 2.26 reads runs at any bit count, into a
        # surface of that count (what a pair took: docs/measurements.md, "Memory"). The largest
        # size taken, so that only the bit count refuses it.
        file_case("rle8_largest_32_bits", FAIL,
                  bmp(4096, 3072, 32, rle_full_runs(8, 4096, 3072), BI_RLE8, info=info_header(4096, 3072, 32, BI_RLE8)),
                  pair=True),
        file_case("rle8_24_bits", FAIL, bmp(32, 32, 24, rle8_rows(32, 32), BI_RLE8, info=info_header(32, 32, 24, BI_RLE8))),
        file_case("rle8_4_bits", FAIL, bmp(32, 32, 4, rle8_rows(32, 32), BI_RLE8, colours=palette(16),
                                           info=info_header(32, 32, 4, BI_RLE8))),
        file_case("rle4_8_bits", FAIL, bmp(32, 32, 8, rle4_rows(32, 32), BI_RLE4, colours=palette(256),
                                           info=info_header(32, 32, 8, BI_RLE4))),
        # Larger than the window, data exactly as long as 2 bytes a 255 pixels (1,020,000
        # pixels: 8,000 bytes), a byte short, and the file header stating the other size.
        file_case("rle8_data_exactly_enough", {ORIGINAL: FAIL, COMPAT: RUN}, rle8_padded(1020, 1000, 8000),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle8_data_a_byte_short", FAIL, rle8_padded(1020, 1000, 7999)),
        file_case("rle8_data_a_byte_short_stated_enough", FAIL,
                  stated_size(rle8_padded(1020, 1000, 7999), len(rle8_padded(1020, 1000, 8000)))),
        file_case("rle8_data_exactly_enough_stated_less", {ORIGINAL: FAIL, COMPAT: RUN},
                  stated_size(rle8_padded(1020, 1000, 8000), len(rle8_padded(1020, 1000, 7999))),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle8_background", {ORIGINAL: FAIL, COMPAT: RUN},
                  rle(8, rle_encode(8, 640, 480, background_index(8)), 640, 480),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle4_background", {ORIGINAL: FAIL, COMPAT: RUN},
                  rle(4, rle_encode(4, 640, 480, background_index(4)), 640, 480),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle8_window_size_end_of_bitmap_only", {ORIGINAL: FAIL, COMPAT: RUN}, rle(8, b"\x00\x01", 640, 480),
                  "SDL 1.2.15 reads no compressed file, SDL2 reads RLE"),
        file_case("rle8_broken", FAIL, rle(8, BROKEN_RLE8)),
        file_case("rle4_broken", FAIL, rle(4, BROKEN_RLE4)),
        file_case("compression_unknown", EITHER, bmp(32, 32, 24, rows(32, 32, 24, rgb_value(24)), 0x1234,
                                                    info=info_header(32, 32, 24, 0x1234)),
                  "SDL 1.2.15 refuses it; SDL2 reads the rows as if they were not compressed"),
        # Valid pictures of unusual content or size.
        file_case("no_magenta", RUN, rgb24(32, 32, keyed=False)),
        file_case("small_background", RUN, rgb24(200, 100)),
        file_case("large_background", RUN, rgb24(800, 600)),
        file_case("wide_strip", RUN, rgb24(4000, 2)),
    ]
    return t


def write_cases(folder, only_small=False):
    """Writes the cases into folder; returns the ones written."""
    os.makedirs(folder, exist_ok=True)
    written = []
    for case in cases():
        if only_small and (case.content is None or len(case.content) > CORPUS_LIMIT):
            continue
        path = os.path.join(folder, case.name + ".bmp")
        shutil.rmtree(path + ".d", ignore_errors=True)  # a route's folder, from an earlier run
        if os.path.lexists(path):
            if os.path.isdir(path) and not os.path.islink(path):
                os.rmdir(path)
            else:
                os.remove(path)
        case.make(path)
        written.append(case)
    return written


def main(argv):
    if len(argv) == 3 and argv[1] == "--corpus":
        write_cases(argv[2], only_small=True)
        return 0
    if len(argv) != 2:
        print(__doc__, file=sys.stderr)
        return 2
    written = write_cases(argv[1])
    with open(os.path.join(argv[1], "cases.tsv"), "w", encoding="utf-8") as table:
        for case in written:
            table.write(f"{case.name}\t{case.expect_text()}\t{case.why}\n")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
