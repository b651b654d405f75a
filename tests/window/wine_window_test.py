"""Black-box tests of the packed Windows program under Wine in a real X window (Xvfb). The
zip's contents have tests of their own (tests/package/windows_zip_test.py).

    python3 tests/window/wine_window_test.py --zip dist/sprites-1.0.0-windows-x86_64.zip \\
        --version 1.0.0 --probe build-windows/native/x11_probe [-v] [-k title]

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
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/harness
from harness.program import Program  # noqa: E402
from harness.screen_checks import ScreenChecks, run_tests  # noqa: E402
from harness.windows_zip import (PACKED, RT_GROUP_ICON, PeFile, bmp_pixels, dib_pixels,  # noqa: E402
                                 folder_name, icon_images, resource)
from harness.xserver import XServer, tool  # noqa: E402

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

CONFIG = argparse.Namespace(zip=None, version=None, probe=None, wine=None)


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
                pictures = [packed.read(f"{folder_name(CONFIG.version)}/{name}") for name in ("pozadi.bmp", "obrazek.bmp")]
                exe = PeFile(packed.read(f"{folder_name(CONFIG.version)}/sprites.exe")).resources()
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
        folder = os.path.join(into, folder_name(CONFIG.version))
        for name in omit:
            os.remove(os.path.join(folder, name))
        return folder

    def start(self, omit=(), env=None, wait_window=True, from_outside=False):
        """sprites.exe started in its own folder, as a double click does; or, from_outside,
        from the folder the zip was unpacked into."""
        folder = self.unpack(omit)
        cwd, command = (os.path.dirname(folder), f"{folder_name(CONFIG.version)}\\sprites.exe") if from_outside else (folder, "sprites.exe")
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
    parser.add_argument("--probe", required=True, help="the native x11_probe helper")
    parser.add_argument("--wine", default=shutil.which("wine") or "wine", help="Wine's launcher (default: wine)")
    args, rest = parser.parse_known_args()
    for needed in ("Xvfb", "xdotool", "xwininfo", "xprop", args.wine):
        if shutil.which(needed) is None:
            parser.error(f"{needed} is not installed")
    args.zip = os.path.abspath(args.zip)
    args.probe = os.path.abspath(args.probe)
    vars(CONFIG).update(vars(args))
    return run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    sys.exit(main())
