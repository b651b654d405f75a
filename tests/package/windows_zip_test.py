#!/usr/bin/env python3
"""The packed Windows program's zip and the files in it, read without running anything.

    python3 tests/package/windows_zip_test.py --zip dist/sprites-1.0.0-windows-x86_64.zip \\
        --version 1.0.0 [--build-dir build-windows] [-v] [-k manifest]

One folder named like the zip holding the program, SDL, the pictures, the notes and the
licences (text files with CRLF line ends), and sprites.exe's resources (the icon made from the
sprite, the version, the manifest) read from its PE file, with no link time and no build folder
in the binaries.
"""

import argparse
import os
import re
import sys
import unittest
import xml.etree.ElementTree as ElementTree
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/harness
from harness.windows_zip import (ICON_SIZES, PACKED, PE_FILES, RT_GROUP_ICON, RT_MANIFEST,  # noqa: E402
                                 RT_VERSION, TEXTS, PeFile, bmp_pixels, dib_pixels, folder_name,
                                 icon_images, resource, version_info)
from harness.screen_checks import run_tests  # noqa: E402

CHECKOUT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What the manifest declares: Windows 7, 8, 8.1 and 10/11 (one identifier serves both).
SUPPORTED_OS = {"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}", "{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",
                "{1f676c76-80e1-4239-95bb-83d0f6d0da78}", "{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"}

CONFIG = argparse.Namespace(zip=None, version=None, build_dir=None)


def version_numbers():
    """The project's version as Windows gives it: four numbers, the missing ones 0."""
    numbers = [int(n) for n in CONFIG.version.split(".")]
    return tuple(numbers + [0] * (4 - len(numbers)))


def local_name(element):
    return element.tag.rsplit("}", 1)[-1]


class PackageContents(unittest.TestCase):
    """The zip and what it holds, read without running anything."""

    @classmethod
    def setUpClass(cls):
        with zipfile.ZipFile(CONFIG.zip) as packed:
            cls.names = packed.namelist()
            cls.files = {name: packed.read(name) for name in cls.names if not name.endswith("/")}
        folder = folder_name(CONFIG.version) + "/"
        cls.in_folder = {name[len(folder):]: data for name, data in cls.files.items() if name.startswith(folder)}
        exe = cls.in_folder.get("sprites.exe")
        cls.resources = PeFile(exe).resources() if exe else {}

    def test_one_folder_named_like_the_zip_holds_every_file(self):
        self.assertEqual(os.path.basename(CONFIG.zip), folder_name(CONFIG.version) + ".zip")
        outside = [name for name in self.names if not name.startswith(folder_name(CONFIG.version) + "/")]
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
                # A path into the folder, not the folder's name alone: a short checkout path
                # such as /src also stands inside the toolchain's own source paths.
                for path in (os.path.join(folder, entry) for folder in folders for entry in os.listdir(folder)):
                    for encoding in ("utf-8", "utf-16-le"):
                        self.assertFalse(path.encode(encoding) in data, f"{path} ({encoding}) in {name}")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zip", required=True, help="the packed program (sprites-VERSION-windows-x86_64.zip)")
    parser.add_argument("--version", required=True, help="the project's version, as CMake has it")
    parser.add_argument("--build-dir", help="the build folder, whose name must not be in the binaries")
    args, rest = parser.parse_known_args()
    args.zip = os.path.abspath(args.zip)
    args.build_dir = args.build_dir and os.path.realpath(args.build_dir)
    vars(CONFIG).update(vars(args))
    return run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    sys.exit(main())
