#!/usr/bin/env python3
"""generators/make_icon against the sprite picture: every PNG and icon image it writes decodes to the
sprite, magenta transparent and nothing else, at the size asked (the PNGs drawn at that size, not
enlarged from the picture), the edges of the smaller icon images in the sprite's own colours; the
header holds the picture and its opacity mask; a sprite stored top-down gives the same bytes; the
PNGs are refused for any picture but the drawn sprite, its colours included; bad input fails.

    make_icon_test.py --tool build/make_icon --sprite data/obrazek.bmp
"""

import argparse
import os
import re
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

ARGS = None
MAGENTA = (255, 0, 255)


def write_bmp(path, rows, top_down=False):
    """An uncompressed 24-bit BMP of rows of (r, g, b), top row first; stored bottom-up, as most
    writers do, or top-down (a negative height)."""
    data = b""
    for row in (rows if top_down else reversed(rows)):
        line = b"".join(bytes((b, g, r)) for r, g, b in row)
        data += line + bytes(-len(line) % 4)
    width, height = len(rows[0]), -len(rows) if top_down else len(rows)
    header = struct.pack("<2sIHHI", b"BM", 54 + len(data), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(data), 2835, 2835, 0, 0)
    with open(path, "wb") as f:
        f.write(header + info + data)


def write_fixture(path, top_down=False):
    """A 32 x 32 picture unlike itself under any flip or turn: colours from the position, a
    magenta wedge at the top-left corner only."""
    write_bmp(path, [[MAGENTA if x + 2 * y < 10 else (8 * x, 8 * y, 100) for x in range(32)] for y in range(32)],
              top_down)


def as_rgb(sprite):
    """read_sprite's rows back as (r, g, b), magenta where transparent."""
    return [[p[:3] if p[3] else MAGENTA for p in row] for row in sprite]


def read_sprite(path):
    """The sprite as rows of (r, g, b, a), top row first: an uncompressed 24-bit BMP."""
    data = open(path, "rb").read()
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    assert bits == 24, "the test reads 24-bit sprites"
    stride = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        stored = y if height < 0 else abs(height) - 1 - y
        row = []
        for x in range(width):
            b, g, r = data[offset + stored * stride + 3 * x:offset + stored * stride + 3 * x + 3]
            row.append((0, 0, 0, 0) if (r, g, b) == MAGENTA else (r, g, b, 255))
        rows.append(row)
    return rows


def decode_png(data):
    """Rows of (r, g, b, a) from an 8-bit RGBA PNG with filter 0, checking every chunk's CRC."""
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "no PNG signature"
    at, idat, header = 8, b"", None
    while at < len(data):
        length, kind = struct.unpack_from(">I4s", data, at)
        body = data[at + 8:at + 8 + length]
        crc, = struct.unpack_from(">I", data, at + 8 + length)
        assert zlib.crc32(kind + body) == crc, f"bad CRC in {kind}"
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        at += 12 + length
    width, height, depth, colour, _, _, interlace = header
    assert (depth, colour, interlace) == (8, 6, 0), header
    raw = zlib.decompress(idat)
    assert len(raw) == height * (1 + 4 * width)
    rows = []
    for y in range(height):
        line = raw[y * (1 + 4 * width):(y + 1) * (1 + 4 * width)]
        assert line[0] == 0, "filter"
        rows.append([tuple(line[1 + 4 * x:5 + 4 * x]) for x in range(width)])
    return rows


def decode_dib(data, size):
    """Rows of (r, g, b, a) and the AND mask (True = transparent) of a 32-bit icon DIB."""
    width, height2, _, bits = struct.unpack_from("<IiHH", data, 4)
    assert (width, height2, bits) == (size, 2 * size, 32)
    pixels = data[40:40 + 4 * size * size]
    mask_stride = (size + 31) // 32 * 4
    mask = data[40 + 4 * size * size:]
    assert len(mask) == mask_stride * size
    rows, masks = [], []
    for y in range(size):
        stored = size - 1 - y
        rows.append([(pixels[4 * (stored * size + x) + 2], pixels[4 * (stored * size + x) + 1],
                      pixels[4 * (stored * size + x)], pixels[4 * (stored * size + x) + 3])
                     for x in range(size)])
        masks.append([bool(mask[stored * mask_stride + x // 8] & (0x80 >> (x % 8))) for x in range(size)])
    return rows, masks


class MakeIcon(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        self.addCleanup(self.folder.cleanup)
        fixture = os.path.join(self.folder.name, "fixture.bmp")
        write_fixture(fixture)
        self.use(fixture)

    def use(self, source):
        self.source = source
        self.sprite = read_sprite(source)

    def run_tool(self, *args):
        return subprocess.run([ARGS.tool, self.source, *args], capture_output=True, timeout=30)

    def make(self, *args):
        out = os.path.join(self.folder.name, "out")
        result = self.run_tool(*args, out)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout + result.stderr, b"")
        return open(out, "rb").read()

    def under(self, size, x, y, margin=0):
        """The sprite's pixels under pixel (x, y) of a size x size image: every one it covers
        even in part, widened by margin sprite pixels each way."""
        n = len(self.sprite)
        return [self.sprite[v][u]
                for v in range(max(y * n // size - margin, 0), min(max(y * n // size + 1, -(-(y + 1) * n // size)) + margin, n))
                for u in range(max(x * n // size - margin, 0), min(max(x * n // size + 1, -(-(x + 1) * n // size)) + margin, n))]

    def assert_looks_like_sprite(self, rows, margin=0):
        """Transparent exactly where the sprite's pixels under it are all magenta, opaque where
        none is, at any size (the corners of the sprite are magenta, its middle is not). A drawn
        icon draws the ball's edge where it falls at its own size: margin widens "under" by that
        many sprite pixels each way."""
        size = len(rows)
        for y in range(size):
            for x in range(size):
                under = self.under(size, x, y, margin)
                alpha = rows[y][x][3]
                if all(p[3] == 0 for p in under):
                    self.assertEqual(alpha, 0, (size, x, y))
                elif all(p[3] == 255 for p in under):
                    self.assertEqual(alpha, 255, (size, x, y))

    def icon_images(self, data):
        """{size: rows} of every image in a Windows icon."""
        images = {}
        for i in range(struct.unpack_from("<H", data, 4)[0]):
            w, _, _, _, _, _, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            image = data[offset:offset + length]
            images[w or 256] = decode_png(image) if w == 0 else decode_dib(image, w)[0]
        return images

    def test_the_programs_sprite_in_the_windows_icon(self):
        self.use(ARGS.sprite)
        for size, rows in self.icon_images(self.make("ico")).items():
            with self.subTest(size=size):
                self.assert_looks_like_sprite(rows)

    def test_edges_of_the_small_icon_images_keep_the_sprites_colours(self):
        # A pixel the ball's edge crosses is partly transparent; its colour is that of the
        # opaque sprite pixels under it, not darkened by the transparent ones beside them (a
        # dark fringe round the ball on a light taskbar). The rim is the sprite's darkest
        # colour, so a fringe falls below every colour under it.
        for source in (ARGS.sprite, self.source):
            self.use(source)
            images = self.icon_images(self.make("ico"))
            for size in (16, 24, 48):
                rows = images[size]
                edge = [(x, y) for y in range(size) for x in range(size) if 0 < rows[y][x][3] < 255]
                with self.subTest(sprite=os.path.basename(source), size=size):
                    self.assertTrue(edge, "no partly transparent pixel")
                    for x, y in edge:
                        opaque = [p for p in self.under(size, x, y) if p[3]]
                        for c in range(3):
                            low, high = min(p[c] for p in opaque), max(p[c] for p in opaque)
                            self.assertTrue(low - 1 <= rows[y][x][c] <= high + 1, (x, y, rows[y][x], opaque))

    def test_top_down_sprite_makes_the_same_icons(self):
        # A BMP may store its rows top to bottom (a negative height); the icons are the same.
        for source in (ARGS.sprite, self.source):
            with self.subTest(sprite=os.path.basename(source)):
                self.use(source)
                kinds = [("ico",), ("header",)] + ([("png", "48")] if source == ARGS.sprite else [])
                bottom_up = [self.make(*kind) for kind in kinds]
                flipped = os.path.join(self.folder.name, "top-down", os.path.basename(source))
                os.makedirs(os.path.dirname(flipped), exist_ok=True)
                write_bmp(flipped, as_rgb(self.sprite), top_down=True)
                self.use(flipped)
                for kind, want in zip(kinds, bottom_up):
                    self.assertEqual(self.make(*kind), want, kind)

    def test_png_at_the_sprites_own_size_is_the_sprite(self):
        self.use(ARGS.sprite)
        rows = decode_png(self.make("png", "32"))
        for y, (got, want) in enumerate(zip(rows, self.sprite)):
            for x, (g, w) in enumerate(zip(got, want)):
                self.assertEqual(g[3], w[3], (x, y))
                if w[3]:
                    self.assertEqual(g, w, (x, y))

    def test_png_sizes(self):
        self.use(ARGS.sprite)
        for size in (16, 22, 24, 48, 64, 128, 256):
            with self.subTest(size=size):
                rows = decode_png(self.make("png", str(size)))
                self.assertEqual((len(rows), len(rows[0])), (size, size))
                self.assertTrue(all(p[3] in (0, 255) for row in rows for p in row), "the key is all or nothing")
                self.assert_looks_like_sprite(rows, margin=1)

    def test_256_px_icon_is_drawn_at_that_size(self):
        # Not the 32 px picture enlarged eight times: the ball's shading and its outline change
        # inside the 8 x 8 squares each sprite pixel covers. Each opaque pixel still has a colour
        # of the sprite around it: within the colours of the 3 x 3 sprite pixels about it.
        self.use(ARGS.sprite)
        rows = decode_png(self.make("png", "256"))
        squares = [[rows[8 * v + j][8 * u + i] for j in range(8) for i in range(8)]
                   for v in range(32) for u in range(32)]
        opaque = [sq for sq in squares if all(p[3] == 255 for p in sq)]
        varied = [sq for sq in opaque if len(set(sq)) > 1]
        self.assertGreater(len(varied), len(opaque) // 2, "opaque 8 x 8 squares of one colour: an enlarged picture")
        edge = [sq for sq in squares if len({p[3] for p in sq}) > 1]
        self.assertGreater(len(edge), 32, "the outline follows the 32 px picture's pixels")
        for y in range(256):
            for x in range(256):
                p = rows[y][x]
                if not p[3]:
                    continue
                around = [self.sprite[v][u] for v in range(max(y // 8 - 1, 0), min(y // 8 + 2, 32))
                          for u in range(max(x // 8 - 1, 0), min(x // 8 + 2, 32)) if self.sprite[v][u][3]]
                self.assertTrue(around, (x, y))
                for c in range(3):
                    low, high = min(a[c] for a in around), max(a[c] for a in around)
                    self.assertTrue(low - 8 <= p[c] <= high + 8, (x, y, p, around))

    def test_png_only_from_the_drawn_sprite(self):
        # The PNGs are drawn, not made from the picture given: a picture other than the drawn
        # sprite would not be what they show, so it is refused, be it another shape or the
        # very ball in other colours.
        sprite = read_sprite(ARGS.sprite)
        red = [[(b, g, r) if a else MAGENTA for r, g, b, a in row] for row in sprite]
        one_pixel = as_rgb(sprite)
        one_pixel[16][16] = tuple(v ^ 1 for v in one_pixel[16][16])
        cases = [("another shape", None), ("the ball in red", red), ("one pixel off", one_pixel)]
        for what, rows in cases:
            with self.subTest(what):
                if rows:
                    self.source = os.path.join(self.folder.name, "recoloured.bmp")
                    write_bmp(self.source, rows)
                out = os.path.join(self.folder.name, "out.png")
                result = self.run_tool("png", "48", out)
                self.assertEqual(result.returncode, 1)
                self.assertIn(b"not the sprite", result.stderr)
                self.assertFalse(os.path.exists(out))

    def test_header_holds_the_picture_and_its_mask(self):
        text = self.make("header").decode()
        size = int(re.search(r"constexpr int SIZE = (\d+);", text).group(1))
        arrays = {name: [int(v, 16) for v in re.findall(r"0x([0-9A-F]+)", body)]
                  for name, body in re.findall(r"> (\w+) = \{([^}]*)\}", text)}
        self.assertEqual(size, len(self.sprite))
        self.assertEqual(len(arrays["PIXELS"]), size * size)
        stride = (size + 7) // 8
        self.assertEqual(len(arrays["MASK"]), stride * size)
        for y in range(size):
            for x in range(size):
                want = self.sprite[y][x]
                opaque = bool(arrays["MASK"][y * stride + x // 8] & (0x80 >> (x % 8)))
                self.assertEqual(opaque, want[3] == 255, (x, y))
                if opaque:
                    self.assertEqual(arrays["PIXELS"][y * size + x], want[0] << 16 | want[1] << 8 | want[2], (x, y))

    def test_icon_holds_every_size_the_desktop_asks_for(self):
        data = self.make("ico")
        reserved, kind, count = struct.unpack_from("<HHH", data, 0)
        self.assertEqual((reserved, kind), (0, 1))
        sizes = []
        for i in range(count):
            w, h, colours, _, planes, bits, length, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
            size = w or 256
            self.assertEqual((w, colours, planes, bits), (h, 0, 1, 32))
            self.assertLessEqual(offset + length, len(data))
            image = data[offset:offset + length]
            if size == 256:
                rows = decode_png(image)
            else:
                rows, masks = decode_dib(image, size)
                for y in range(size):
                    for x in range(size):
                        self.assertEqual(masks[y][x], rows[y][x][3] == 0, (size, x, y))
            self.assertEqual(len(rows), size)
            self.assert_looks_like_sprite(rows)
            if size == 32:
                self.assertEqual(rows, [[p if p[3] else (0, 0, 0, 0) for p in r] for r in self.sprite])
            sizes.append(size)
        self.assertEqual(sorted(sizes), [16, 24, 32, 48, 256])

    def test_same_bytes_every_time(self):
        self.assertEqual(self.make("ico"), self.make("ico"))
        self.assertEqual(self.make("header"), self.make("header"))
        self.use(ARGS.sprite)
        self.assertEqual(self.make("png", "48"), self.make("png", "48"))

    def test_bad_input(self):
        not_bmp = os.path.join(self.folder.name, "not.bmp")
        with open(not_bmp, "wb") as f:
            f.write(b"PK\x03\x04 not a picture")
        out = os.path.join(self.folder.name, "out.png")
        result = subprocess.run([ARGS.tool, not_bmp, "png", "32", out], capture_output=True, timeout=30)
        self.assertEqual(result.returncode, 1)
        self.assertFalse(os.path.exists(out))
        for args in (["png", "0", out], ["png", "12x", out], ["png", "32"], ["gif", out], ["ico"], ["header"]):
            with self.subTest(args=args):
                self.assertEqual(self.run_tool(*args).returncode, 2)


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--tool", required=True)
    parser.add_argument("--sprite", required=True)
    ARGS, rest = parser.parse_known_args()
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    if result.testsRun == 0:
        print("no test ran", file=sys.stderr)
        sys.exit(1)
    sys.exit(0 if result.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
