"""Black-box tests of the packed Windows program: the zip and the files in it, and the program
under Wine in a real X window (Xvfb).

    python3 tests/window/wine_window_test.py --zip dist/sprites-1.0.0-windows-x86_64.zip \\
        --version 1.0.0 --probe build-windows/native/x11_probe [--build-dir build-windows] [-v] [-k title]

The package tests read the zip: one folder named like it holding the program, SDL, the
pictures, the notes and the licences (text files with CRLF line ends), and sprites.exe's
resources (the icon made from the sprite, the version, the manifest) read from its PE file,
with no link time and no build folder in the binaries.

The window tests unpack the zip into an empty folder and start sprites.exe there with Wine, in
its own folder (as a double click does), so it runs on exactly what a user gets. They share one
Wine prefix, made fresh for the run and removed after it, and one Xvfb display. The X side is
the harness in tests/harness, as for the Linux window tests: a window is the program's when the
X server says the program's process made it (Wine's own processes, explorer.exe among them,
make theirs elsewhere), and the exit status is the one Wine relays from it.
"""

import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # the harness: tests/harness
from harness.pictures import read_bmp  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.screen_checks import ScreenChecks, run_tests  # noqa: E402
from harness.xserver import XServer, tool  # noqa: E402

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The files in the zip's one folder, and what each text file must say (among other things).
TEXTS = {
    "README.txt": [r"^Version {version}\.\r$", r"Windows protected your PC", r"Unblock",
                   r"A black window that closes at once", r"Properties, then the Details tab",
                   r"sprites {version},\s+built from this commit of its source:\s+[0-9a-f]{{40}}\b"],
    "LICENSE.txt": [r"^MIT License", r"Copyright \(c\) \d{{4}} the sprites developers"],
    "licences/SDL.txt": [r"libsdl1\.2, version 1\.2\.15\S*-\d+", r"\n  CVE-2019-7635-\S+\r\n",
                         r"\n  dont_propagate_lpthread\.diff +\(left out\)\r\n",
                         r"placed in the public domain by Sam Lantinga"],
    "licences/LGPL-2.1.txt": [r"GNU LESSER GENERAL PUBLIC LICENSE\s+Version 2\.1"],
    "licences/SDL-debian-copyright.txt": [r"Upstream-Name: Simple DirectMedia Layer", r"License: LGPL-2\.1\+"],
    "licences/mingw-w64-runtime.txt": [r"mingw-w64-x86-64-dev, version \d", r"Zope Public License 2\.1",
                                       r"Lucent Technologies", r"Keith Marshall"],
    "licences/winpthreads.txt": [r"Copyright \(c\) [0-9-]+ the mingw-w64 project\s+Permission is hereby granted",
                                 r"Lockless Inc\."],
    "licences/gcc-runtime.txt": [r"libstdc\+\+", r"GCC RUNTIME LIBRARY EXCEPTION\s+Version 3\.1"],
    "licences/GPL-3.txt": [r"GNU GENERAL PUBLIC LICENSE\s+Version 3"],
}
PACKED = {"sprites.exe", "libSDL-1-2-0.dll", "obrazek.bmp", "pozadi.bmp", *TEXTS}
PE_FILES = ("sprites.exe", "libSDL-1-2-0.dll")
# A program's first start in a prefix loads much of Wine; later ones take a second or two.
START_TIMEOUT = 60
EXIT_TIMEOUT = 20
FIRST_FRAME_TIMEOUT = 10
# Wine's own diagnostics off (the program's output is checked); no Mono or Gecko wanted.
WINE_ENV = {"WINEDEBUG": "-all", "WINEDLLOVERRIDES": "mscoree,mshtml="}
# Wine reports status 1 itself when it cannot start a program at all: where no window shows
# that the program ran, Wine's record of the DLLs it loads does.
TRACE_LOADS = {"WINEDEBUG": "-all,+loaddll"}
WINE_TRACE_LINE = re.compile(rb"^[0-9a-f]{4,}:trace:loaddll:[^\n]*\n", re.M)

# What the manifest declares: Windows 7, 8, 8.1 and 10/11 (one identifier serves both).
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}
RT_ICON, RT_GROUP_ICON, RT_VERSION, RT_MANIFEST = 3, 14, 16, 24
ICON_SIZES = [16, 24, 32, 48, 256]

CONFIG = argparse.Namespace(zip=None, version=None, probe=None, wine=None, build_dir=None)


def folder_name():
    """The zip's one folder, named like the zip."""
    return f"sprites-{CONFIG.version}-windows-x86_64"


def version_numbers():
    """The project's version as Windows gives it: four numbers, the missing ones 0."""
    numbers = [int(n) for n in CONFIG.version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


# --- reading PE files (.exe, .dll) -------------------------------------------------------------

class PeFile:
    """The parts of a 64-bit PE file the package tests read: the time stamps and the resources."""

    def __init__(self, data):
        self.data = data
        if data[:2] != b"MZ":
            raise ValueError("not a PE file")
        pe, = struct.unpack_from("<I", data, 0x3C)
        if data[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", data, pe + 24)[0] != 0x20B:
            raise ValueError("not a 64-bit PE file")
        sections, self.timestamp, _, _, optional_size = struct.unpack_from("<HIIIH", data, pe + 6)
        optional = pe + 24
        count, = struct.unpack_from("<I", data, optional + 108)
        self.directories = [struct.unpack_from("<II", data, optional + 112 + 8 * i) for i in range(count)]
        table = optional + optional_size
        self.sections = [struct.unpack_from("<IIII", data, table + 40 * i + 8) for i in range(sections)]

    def offset(self, rva):
        for size, address, raw_size, raw in self.sections:
            if address <= rva < address + max(size, raw_size):
                return raw + rva - address
        raise ValueError(f"address {rva:#x} is in no section")

    def directory(self, index):
        """The file offset of data directory `index` (0 exports, 2 resources, 6 debug), or None."""
        rva, size = self.directories[index] if index < len(self.directories) else (0, 0)
        return self.offset(rva) if rva and size else None

    def stamps(self):
        """Every time stamp in the file: the header's, the export directory's, the resource
        directories', the debug entries'."""
        found = {"header": self.timestamp}
        exports = self.directory(0)
        if exports is not None:
            found["exports"] = struct.unpack_from("<I", self.data, exports + 4)[0]
        for path, stamp in self._resource_tables():
            found[f"resources {path}"] = stamp
        debug = self.directory(6)
        if debug is not None:
            for i in range(self.directories[6][1] // 28):
                found[f"debug entry {i}"] = struct.unpack_from("<I", self.data, debug + 28 * i + 4)[0]
        return found

    def resources(self):
        """{(type, name, language): data}; names given as text are upper case, as Windows
        stores and looks them up."""
        found = {}
        self._resource_tables(found)
        return found

    def _resource_tables(self, found=None):
        base = self.directory(2)
        if base is None:
            return []
        stamps = []

        def walk(table, path):
            stamps.append((path, struct.unpack_from("<I", self.data, table + 4)[0]))
            named, numbered = struct.unpack_from("<HH", self.data, table + 12)
            for i in range(named + numbered):
                key, target = struct.unpack_from("<II", self.data, table + 16 + 8 * i)
                if key & 0x80000000:
                    at = base + (key & 0x7FFFFFFF)
                    length, = struct.unpack_from("<H", self.data, at)
                    key = self.data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
                if target & 0x80000000:
                    walk(base + (target & 0x7FFFFFFF), path + (key,))
                elif found is not None:
                    rva, size = struct.unpack_from("<II", self.data, base + target)
                    found[path + (key,)] = self.data[self.offset(rva):self.offset(rva) + size]

        walk(base, ())
        return stamps


def resource(resources, kind, name):
    """The data of the resource of that type and name, in whatever language; None if none."""
    for (found_kind, found_name, _), data in resources.items():
        if found_kind == kind and found_name == name:
            return data
    return None


def version_info(data):
    """(file version, product version, {string name: value}) from a VS_VERSIONINFO resource."""
    def node(at):
        length, value_length, text = struct.unpack_from("<HHH", data, at)
        end = at + 6
        while data[end:end + 2] != b"\0\0":
            end += 2
        key = data[at + 6:end].decode("utf-16-le")
        value_at = (end + 2 + 3) & ~3
        size = value_length * 2 if text else value_length
        value = data[value_at:value_at + size]
        children, child = [], (value_at + size + 3) & ~3
        while child < at + length:
            children.append(node(child))
            child = (child + children[-1][3] + 3) & ~3
        return key, value.decode("utf-16-le").rstrip("\0") if text else value, children, length

    key, fixed, children, _ = node(0)
    if key != "VS_VERSION_INFO" or struct.unpack_from("<I", fixed)[0] != 0xFEEF04BD:
        raise ValueError("not a version resource")
    file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<IIII", fixed, 8)

    def numbers(ms, ls):
        return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)

    strings = {}
    for name, _, tables, _ in children:
        if name == "StringFileInfo":
            for _, _, values, _ in tables:
                strings.update({value_key: value for value_key, value, _, _ in values})
    return numbers(file_ms, file_ls), numbers(product_ms, product_ls), strings


def icon_images(resources, group):
    """{size: icon image data} for the entries of an icon group (RT_GROUP_ICON)."""
    reserved, kind, count = struct.unpack_from("<HHH", group)
    if (reserved, kind) != (0, 1):
        raise ValueError("not an icon group")
    images = {}
    for i in range(count):
        width, height, _, _, _, _, size, ident = struct.unpack_from("<BBBBHHIH", group, 6 + 14 * i)
        image = resource(resources, RT_ICON, ident)
        if image is None or len(image) != size or width != height:
            raise ValueError(f"icon group entry {i}: no icon {ident} of {size} bytes")
        images[width or 256] = image
    return images


def dib_pixels(image):
    """(width, [(r, g, b, a)] top row first) of a 32-bit icon DIB (colour rows, then mask)."""
    header, width, double_height, _, bits = struct.unpack_from("<IiiHH", image)
    if header != 40 or bits != 32 or double_height != 2 * width:
        raise ValueError(f"not a square 32-bit icon DIB: {header} {width} {double_height} {bits}")
    pixels = []
    for y in reversed(range(width)):  # stored bottom-up
        for x in range(width):
            b, g, r, a = image[40 + 4 * (y * width + x):44 + 4 * (y * width + x)]
            pixels.append((r, g, b, a))
    return width, pixels


def bmp_pixels(data):
    """(width, height, RGB bytes top row first) of a BMP file's bytes."""
    with tempfile.TemporaryDirectory() as folder:
        path = os.path.join(folder, "picture.bmp")
        with open(path, "wb") as f:
            f.write(data)
        return read_bmp(path)


def local_name(element):
    return element.tag.rsplit("}", 1)[-1]


class PackageContents(unittest.TestCase):
    """The zip and what it holds, read without running anything."""

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(CONFIG.zip) as packed:
            cls.names = packed.namelist()
            cls.files = {name: packed.read(name) for name in cls.names if not name.endswith("/")}
        folder = folder_name() + "/"
        cls.in_folder = {name[len(folder):]: data for name, data in cls.files.items() if name.startswith(folder)}
        exe = cls.in_folder.get("sprites.exe")
        cls.resources = PeFile(exe).resources() if exe else {}

    def test_one_folder_named_like_the_zip_holds_every_file(self):
        self.assertEqual(os.path.basename(CONFIG.zip), folder_name() + ".zip")
        outside = [name for name in self.names if not name.startswith(folder_name() + "/")]
        self.assertEqual(outside, [], "entries outside the zip's one folder")
        self.assertEqual(set(self.in_folder), PACKED)

    def test_text_files_have_crlf_line_ends_and_say_what_they_must(self):
        for name, patterns in TEXTS.items():
            with self.subTest(file=name):
                data = self.in_folder[name]
                self.assertGreater(len(data), 200)
                self.assertEqual(data.count(b"\n"), data.count(b"\r\n"), "a line end without CR")
                self.assertEqual(data.count(b"\r"), data.count(b"\r\n"), "a CR without LF")
                text = data.decode("utf-8")
                self.assertNotRegex(text, r"@[A-Z][A-Z_0-9]*@", "a placeholder left unfilled")
                for pattern in patterns:
                    self.assertRegex(text, re.compile(pattern.format(version=re.escape(CONFIG.version)), re.M))

    def test_licence_is_the_programs_own(self):
        with open(os.path.join(CHECKOUT, "LICENSE"), "rb") as licence:
            self.assertEqual(self.in_folder["LICENSE.txt"], licence.read().replace(b"\n", b"\r\n"))

    def test_exe_carries_the_sprite_as_its_only_icon_named_for_sdl(self):
        groups = [name for kind, name, _ in self.resources if kind == RT_GROUP_ICON]
        # SDL's GDI driver loads "SDL_app" (names are stored upper case); Explorer shows a
        # program's first icon group, and this is the only one.
        self.assertEqual(groups, ["SDL_APP"])
        images = icon_images(self.resources, resource(self.resources, RT_GROUP_ICON, "SDL_APP"))
        self.assertEqual(sorted(images), ICON_SIZES)
        self.assertEqual(images[256][:8], b"\x89PNG\r\n\x1a\n", "the 256 px image is not a PNG")
        # The 32 px image is the 32 x 32 sprite itself, magenta transparent.
        width, height, rgb = bmp_pixels(self.in_folder["obrazek.bmp"])
        sprite = [(0, 0, 0, 0) if rgb[i:i + 3] == b"\xff\x00\xff" else (*rgb[i:i + 3], 255)
                  for i in range(0, len(rgb), 3)]
        self.assertEqual((width, height), (32, 32))
        self.assertEqual(dib_pixels(images[32]), (32, sprite))

    def test_exe_carries_the_projects_version(self):
        data = resource(self.resources, RT_VERSION, 1)
        self.assertIsNotNone(data, "no version resource")
        file_version, product_version, strings = version_info(data)
        self.assertEqual((file_version, product_version), (version_numbers(), version_numbers()))
        with open(os.path.join(CHECKOUT, "LICENSE"), encoding="utf-8") as licence:
            copyright_line = next(line.strip() for line in licence if line.startswith("Copyright"))
        expected = {"ProductName": "sprites", "FileVersion": CONFIG.version, "ProductVersion": CONFIG.version,
                    "OriginalFilename": "sprites.exe", "LegalCopyright": copyright_line}
        self.assertEqual({key: strings.get(key) for key in expected}, expected)
        self.assertTrue(strings.get("FileDescription"), strings)

    def test_exe_carries_its_manifest(self):
        data = resource(self.resources, RT_MANIFEST, 1)  # the one Windows reads when it starts a program
        self.assertIsNotNone(data, "no manifest")
        root = ElementTree.fromstring(data)
        elements = {}
        for element in root.iter():
            elements.setdefault(local_name(element), []).append(element)
        levels = [(e.get("level"), e.get("uiAccess")) for e in elements.get("requestedExecutionLevel", [])]
        self.assertEqual(levels, [("asInvoker", "false")])
        self.assertEqual({e.get("Id") for e in elements.get("supportedOS", [])}, SUPPORTED_OS)
        # Windows scales the window of a program that declares no DPI awareness.
        self.assertEqual([name for name in elements if name.lower().startswith("dpiaware")], [])
        identities = [e.get("version") for e in elements.get("assemblyIdentity", [])]
        self.assertEqual(identities, [".".join(map(str, version_numbers()))])

    def test_binaries_carry_no_time_and_no_build_folder(self):
        folders = {CHECKOUT, *([CONFIG.build_dir] if CONFIG.build_dir else [])}
        for name in PE_FILES:
            with self.subTest(file=name):
                data = self.in_folder[name]
                stamps = PeFile(data).stamps()
                self.assertEqual({where: stamp for where, stamp in stamps.items() if stamp}, {})
                for folder in folders:
                    for encoding in ("utf-8", "utf-16-le"):
                        self.assertFalse(folder.encode(encoding) in data, f"{folder} ({encoding}) in {name}")



class WineProgramInX(ScreenChecks, unittest.TestCase):
    """One Xvfb and one fresh Wine prefix for the class; every test unpacks its own copy."""

    exit_timeout = EXIT_TIMEOUT

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.x.start()
        cls.prefix = tempfile.mkdtemp(prefix="wineprefix-")
        try:
            cls.wine_env = cls.x.env({"WINEPREFIX": cls.prefix, **WINE_ENV})
            # Making the prefix takes most of a minute on a slow machine; done once, up front,
            # so that no test's timeouts include it.
            cls.wine_tool(["wineboot", "--init"], timeout=300)
            cls.wine_tool(["wineserver", "-w"], timeout=120)
            with zipfile.ZipFile(CONFIG.zip) as packed:
                pictures = [packed.read(f"{folder_name()}/{name}") for name in ("pozadi.bmp", "obrazek.bmp")]
                exe = PeFile(packed.read(f"{folder_name()}/sprites.exe")).resources()
            cls.set_pictures(*(bmp_pixels(picture)[2] for picture in pictures))
            # The icon's 16 px image, if it has one (the package tests check the icon itself).
            group = resource(exe, RT_GROUP_ICON, "SDL_APP")
            cls.small_icon = group and dib_pixels(icon_images(exe, group)[16])
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def tearDownClass(cls):
        # Wine's server and its helper processes outlive the programs by a few seconds: ended
        # and waited for, so nothing of this run is left behind.
        cls.wine_tool(["wineserver", "-k"], timeout=60, check=False)
        cls.wine_tool(["wineserver", "-w"], timeout=60, check=False)
        shutil.rmtree(cls.prefix, ignore_errors=True)
        cls.x.stop()

    @classmethod
    def wine_tool(cls, args, timeout, check=True):
        done = subprocess.run(args, env=cls.wine_env, stdin=subprocess.DEVNULL, capture_output=True,
                              timeout=timeout, check=False)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr[-2000:]!r}")

    def unpack(self, omit=()):
        """The program's folder, from the zip unpacked into an empty folder, less `omit`."""
        into = self.enter(tempfile.TemporaryDirectory(prefix="sprites-windows-"))
        with zipfile.ZipFile(CONFIG.zip) as packed:
            packed.extractall(into)
        folder = os.path.join(into, folder_name())
        for name in omit:
            os.remove(os.path.join(folder, name))
        return folder

    def start(self, omit=(), env=None, wait_window=True, from_outside=False):
        """sprites.exe started in its own folder, as a double click does; or, from_outside,
        from the folder the zip was unpacked into."""
        folder = self.unpack(omit)
        cwd, command = (os.path.dirname(folder), f"{folder_name()}\\sprites.exe") if from_outside else (folder, "sprites.exe")
        program = self.enter(Program(CONFIG.wine, cwd, {**self.wine_env, **(env or {})}, CONFIG.probe,
                                     args=(command,)))
        program.folder = folder
        if wait_window:
            program.wait_window(timeout=START_TIMEOUT)
        return program

    def assert_ran_silently(self, program):
        """The program loaded the SDL beside it (so Wine did start it) and, Wine's record of
        that aside, printed nothing. Needs TRACE_LOADS in its environment."""
        out, err = program.output()
        loaded = [path.decode(errors="replace").replace("\\\\", "\\").lower()
                  for path in re.findall(rb'Loaded L"([^"]+)"', err)]
        sdl = ("z:" + os.path.realpath(program.folder).replace("/", "\\") + "\\libSDL-1-2-0.dll").lower()
        self.assertIn(sdl, loaded, f"Wine did not start the program: {program.describe()}")
        self.assertEqual((out, WINE_TRACE_LINE.sub(b"", err)), (b"", b""))

    def window_icons(self, program):
        """{size: [(r, g, b, a)] top row first} of the icons Wine gives the window
        (_NET_WM_ICON, from the window class's icon)."""
        text = tool(["xprop", "-id", str(program.window), "-notype", "32c", "_NET_WM_ICON"], program.tool_env)
        values = [int(v) for v in re.findall(r"\d+", text.partition("=")[2])]
        icons = {}
        while len(values) >= 2:
            width, height, values = values[0], values[1], values[2:]
            pixels, values = values[:width * height], values[width * height:]
            icons[width] = [(v >> 16 & 255, v >> 8 & 255, v & 255, v >> 24) for v in pixels]
        return icons

    # --- the window ----------------------------------------------------------------------

    def test_window_is_640_by_480_shows_the_icon_and_runs_on_the_packed_sdl(self):
        program = self.start()
        self.assertEqual(program.geometry(), (640, 480))
        # SDL gives the window class the icon named SDL_app; Wine hands its small image to X.
        deadline = time.monotonic() + 5
        while not (icons := self.window_icons(program)) and time.monotonic() < deadline:
            time.sleep(0.1)
        self.assertIsNotNone(self.small_icon, "sprites.exe has no icon SDL_app")
        size, pixels = self.small_icon
        self.assertEqual(icons, {size: pixels}, "the window's icon is not the program's")
        # Wine maps the DLLs a program loads from their files: the SDL in use is the one
        # unpacked beside the program.
        self.assertEqual(program.mapped("libSDL-1-2-0.dll"),
                         [os.path.realpath(os.path.join(program.folder, "libSDL-1-2-0.dll"))])
        program.key("Escape")
        self.assert_exits(program, 0)

    def test_screen_shows_moving_sprites_without_magenta(self):
        program = self.start()
        self.check_moving_frames(program, FIRST_FRAME_TIMEOUT)

    # --- the frame-rate title ------------------------------------------------------------

    def test_title_shows_bare_digits_about_once_a_second(self):
        program = self.start()
        seen = time.monotonic()
        changes = []  # (time, title) whenever the title differs from the one read before
        last = None
        while time.monotonic() < seen + 8.0 and program.running():
            title = program.title()
            if title != last:
                changes.append((time.monotonic() - seen, title))
                last = title
            time.sleep(0.05)
        self.assertTrue(program.running(), program.describe())
        counts = [i for i, (_, title) in enumerate(changes) if re.fullmatch(r"[1-9][0-9]*", title)]
        self.assertTrue(counts, f"the title never became a frame count: {changes}")
        first = counts[0]
        # Before the first count the title is whatever the window was created with; from then
        # on it is bare digits, every time.
        for at, title in changes[first:]:
            self.assertRegex(title, r"^[1-9][0-9]*$", f"title at {at:.2f} s; all: {changes}")
        # The first count comes a second after the frame loop starts, which is just after the
        # window appears.
        self.assertLessEqual(changes[first][0], 2.5, f"the first count came late: {changes}")
        gaps = [b[0] - a[0] for a, b in zip(changes[first:], changes[first + 1:])]
        self.assertGreaterEqual(len(gaps), 3, f"too few title changes in 8 s: {changes}")
        # Each change is seen within one 50 ms poll (plus a slow probe now and then). Two
        # seconds with the same count in a row show as one change: allowed once.
        doubles = 0
        for gap in gaps:
            if 1.6 <= gap <= 2.4:
                doubles += 1
            else:
                self.assertTrue(0.65 <= gap <= 1.35, f"a title change {gap:.2f} s after the one "
                                                     f"before: {changes}")
        self.assertLessEqual(doubles, 1, f"the count often stayed put: {changes}")
        # Each count is the frames of one second, not a running total: at a steady speed the
        # counts stay within a small factor of one another (the first, made while starting,
        # aside).
        values = [int(title) for _, title in changes[first + 1:]]
        self.assertLessEqual(max(values), 3 * min(values), f"the counts drift: {changes}")
        program.key("Escape")
        self.assert_exits(program, 0)

    # --- input ---------------------------------------------------------------------------

    def test_escape_quits_on_release_not_on_press(self):
        program = self.start()
        self.wait_first_frame(program, FIRST_FRAME_TIMEOUT)
        program.key_down("Escape")
        # Under Wine a program takes about 2 s from leaving its frame loop to ending (SDL's
        # and Wine's shutdown), so a quit shows first as a screen that stops changing.
        time.sleep(0.5)
        self.assert_still_drawing(program, "stopped drawing after Escape was pressed")
        self.assert_running(program, 3.0, "quit on pressing Escape, before its release")
        program.key_up("Escape")
        self.assert_exits(program, 0)

    def assert_still_drawing(self, program, why):
        before = program.screenshot()[2]
        time.sleep(0.5)
        self.assertTrue(before != program.screenshot()[2], f"{why}: {program.describe()}")

    def test_close_request_quits(self):
        program = self.start()
        program.close_request()
        self.assert_exits(program, 0)

    # --- failures ------------------------------------------------------------------------

    def test_missing_picture_fails_without_output_or_window(self):
        # Started from another folder, the program finds neither picture beside it.
        for missing, from_outside in ((("obrazek.bmp",), False), (("pozadi.bmp",), False), ((), True)):
            with self.subTest(missing=missing, from_outside=from_outside):
                program = self.start(omit=missing, env=TRACE_LOADS, wait_window=False, from_outside=from_outside)
                self.assert_exits(program, 1, timeout=START_TIMEOUT)
                self.assert_ran_silently(program)
                self.assert_no_window_left(program, timeout=5)

    def test_unknown_video_driver_fails(self):
        program = self.start(env={"SDL_VIDEODRIVER": "nosuchdriver", **TRACE_LOADS}, wait_window=False)
        self.assert_exits(program, 1, timeout=START_TIMEOUT)
        self.assert_ran_silently(program)

    def test_normal_run_prints_and_writes_nothing(self):
        program = self.start()
        time.sleep(1.5)  # long enough for a title change too
        program.key("Escape")
        self.assert_exits(program, 0)
        self.assertEqual(program.output(), (b"", b""))
        left = {os.path.relpath(os.path.join(top, name), program.folder)
                for top, _, names in os.walk(program.folder) for name in names}
        self.assertEqual(left, PACKED, "files left beside the program")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, help="the packed program (sprites-VERSION-windows-x86_64.zip)")
    parser.add_argument("--version", required=True, help="the project's version, as CMake has it")
    parser.add_argument("--build-dir", help="the build folder, whose name must not be in the binaries")
    parser.add_argument("--probe", required=True, help="the native x11_probe helper")
    parser.add_argument("--wine", default=shutil.which("wine") or "wine", help="Wine's launcher (default: wine)")
    args, rest = parser.parse_known_args()
    for needed in ("Xvfb", "xdotool", "xwininfo", "xprop", args.wine):
        if shutil.which(needed) is None:
            parser.error(f"{needed} is not installed")
    args.zip = os.path.abspath(args.zip)
    args.probe = os.path.abspath(args.probe)
    args.build_dir = args.build_dir and os.path.realpath(args.build_dir)
    vars(CONFIG).update(vars(args))
    return run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    sys.exit(main())
