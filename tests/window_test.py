"""Black-box tests of the sprites program: the real binary in a real X window (Xvfb).

    python3 tests/window_test.py --program build/sprites --data data \\
        --probe build/tests/x11_probe --shim build/tests/caption_shim.so [--screenshot out.png]

Any unittest arguments may follow (e.g. -v, -k caption). Exits with 77 (skipped) when Xvfb
is not installed. --expect-library DIR also checks that the program runs on the SDL found in
DIR (e.g. when LD_LIBRARY_PATH points at another SDL 1.2 implementation).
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

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import xsession  # noqa: E402  (found next to this file)

MAGENTA = (255, 0, 255)
SKIPPED = 77

# Filled in from the command line by main().
CONFIG = argparse.Namespace(program=None, data=None, probe=None, shim=None, screenshot=None,
                            expect_library=None)


class ProgramInX(unittest.TestCase):
    """One Xvfb for the whole class; every test starts its own copy of the program."""

    @classmethod
    def setUpClass(cls):
        cls.x = xsession.XServer()
        cls.x.start()
        cls.background = xsession.read_bmp(os.path.join(CONFIG.data, "pozadi.bmp"))[2]
        sprite = xsession.read_bmp(os.path.join(CONFIG.data, "obrazek.bmp"))[2]
        cls.sprite_opaque = len(sprite) // 3 - cls.count_colour(sprite, MAGENTA)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    @staticmethod
    def count_colour(rgb, colour):
        return sum(1 for i in range(0, len(rgb), 3) if tuple(rgb[i:i + 3]) == colour)

    def start(self, omit=(), replace=None, env=None, wait_window=True):
        """The program, running in a fresh copy of the pictures; stopped when the test ends."""
        cwd = self.enter(xsession.workdir(CONFIG.data, omit, replace))
        program = self.enter(xsession.Program(CONFIG.program, cwd, self.x.env(env), probe=CONFIG.probe))
        if wait_window:
            program.wait_window(timeout=10)
        return program

    def enter(self, context):
        value = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)
        return value

    def assert_exits(self, program, status, timeout=5):
        try:
            got = program.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {timeout} s later: {program.describe()}")
        self.assertEqual(got, status, program.describe())

    def assert_running(self, program, seconds, why):
        self.assertTrue(program.still_running_after(seconds), f"{why}: {program.describe()}")

    # --- the window ----------------------------------------------------------------------

    def test_window_is_640_by_480(self):
        program = self.start()
        self.assertEqual(program.geometry(), (640, 480))
        if CONFIG.expect_library:
            libraries = program.mapped("libSDL-1.2.so")
            expected = os.path.realpath(CONFIG.expect_library)
            self.assertTrue(any(os.path.dirname(lib) == expected for lib in libraries),
                            f"SDL in use: {libraries}, expected one from {expected}")

    def test_screen_shows_moving_sprites_without_magenta(self):
        program = self.start()
        self.wait_first_frame(program)
        shots = []
        for _ in range(5):
            width, height, rgb = program.screenshot()
            self.assertEqual((width, height), (640, 480))
            self.check_frame(rgb)
            shots.append(rgb)
            time.sleep(0.3)
        for earlier, later in zip(shots, shots[1:]):
            self.assertNotEqual(earlier, later, "two screenshots 0.3 s apart are the same: nothing moves")
        if CONFIG.screenshot:
            xsession.write_png(CONFIG.screenshot, 640, 480, shots[-1])

    @staticmethod
    def wait_first_frame(program, timeout=5):
        """The window is mapped before the first frame is drawn (a slow start shows black)."""
        deadline = time.monotonic() + timeout
        while xsession.count_colours(program.screenshot()[2]) <= 256 and time.monotonic() < deadline:
            time.sleep(0.05)

    def check_frame(self, rgb):
        magenta = xsession.find_colour(rgb, MAGENTA)
        self.assertIsNone(magenta, f"a magenta pixel at {divmod(magenta or 0, 640)[::-1]} (x, y): "
                                   "the sprite's colour key is not applied")
        pixels = len(rgb) // 3
        same = sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == self.background[i:i + 3])
        # 100 sprites can cover at most 100 x (opaque pixels of one sprite) of the background.
        self.assertGreaterEqual(same, pixels - 100 * self.sprite_opaque,
                                "too little of the background picture is on the screen")
        self.assertGreaterEqual(pixels - same, self.sprite_opaque,
                                "not even one sprite's worth of pixels differs from the background")
        self.assertGreater(xsession.count_colours(rgb), 256, "the screen has few colours")

    # --- input ---------------------------------------------------------------------------

    def test_escape_quits_on_release_not_on_press(self):
        program = self.start()
        program.key_down("Escape")
        self.assert_running(program, 0.5, "quit on pressing Escape, before its release")
        program.key_up("Escape")
        self.assert_exits(program, 0)

    def test_other_input_is_ignored(self):
        program = self.start()
        inputs = [("key q", lambda: program.key("q")),
                  ("key space", lambda: program.key("space")),
                  ("key Return", lambda: program.key("Return")),
                  ("key F1", lambda: program.key("F1")),
                  ("left click", lambda: program.click(button=1)),
                  ("right click", lambda: program.click(button=3))]
        for name, send in inputs:
            if not program.running():
                break  # already reported by the input that ended it
            with self.subTest(input=name):
                send()
                self.assert_running(program, 0.3, f"ended after {name}")
        # The same way of sending input does reach the program: Escape still ends it.
        program.key("Escape")
        self.assert_exits(program, 0)

    def test_close_request_quits(self):
        program = self.start()
        program.close_request()
        self.assert_exits(program, 0)

    # --- failures ------------------------------------------------------------------------

    def test_bad_picture_fails_without_output_or_window(self):
        background = os.path.join(CONFIG.data, "pozadi.bmp")
        with open(background, "rb") as f:
            truncated = f.read()[:os.path.getsize(background) // 2]
        cases = [("no sprite picture", {"omit": ("obrazek.bmp",)}),
                 ("no background picture", {"omit": ("pozadi.bmp",)}),
                 ("sprite picture is not a BMP", {"replace": {"obrazek.bmp": b"not a picture\n"}}),
                 ("background picture cut short", {"replace": {"pozadi.bmp": truncated}})]
        for name, pictures in cases:
            with self.subTest(case=name):
                program = self.start(wait_window=False, **pictures)
                self.assert_exits(program, 1, timeout=5)
                self.assertEqual(program.output(), (b"", b""))
                self.assert_no_window_left(program)

    def assert_no_window_left(self, program, timeout=2):
        deadline = time.monotonic() + timeout
        while True:
            left = program.windows() + [w for w in self.x.top_windows() if w[1:] == (640, 480)]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(left, [], "a window outlived the program")

    def test_unknown_video_driver_fails(self):
        program = self.start(env={"SDL_VIDEODRIVER": "nosuchdriver"}, wait_window=False)
        self.assert_exits(program, 1)

    def test_normal_run_prints_nothing(self):
        program = self.start()
        time.sleep(1.5)  # long enough for a title change too
        program.key("Escape")
        self.assert_exits(program, 0)
        self.assertEqual(program.output(), (b"", b""))

    # --- the frame-rate title ------------------------------------------------------------

    def test_title_counts_frames_once_a_second_on_the_main_thread(self):
        log = self.enter(tempfile.TemporaryDirectory(prefix="captions-")) + "/captions.log"
        env = {"LD_PRELOAD": CONFIG.shim, "SPRITES_CAPTION_LOG": log}
        started = time.monotonic()
        program = self.start(env=env)
        time.sleep(max(0.0, started + 4.5 - time.monotonic()))
        first_flip, captions = read_caption_log(log, program.pid)
        self.assertTrue(program.running(), program.describe())
        self.assertIsNotNone(first_flip, "no frame was shown")
        self.assertTrue(3 <= len(captions) <= 5, f"{len(captions)} title changes in 4.5 s: {captions}")

        # SDL's timer may fire up to one 10 ms slice early, never a whole second early.
        self.assertGreaterEqual(captions[0]["t"], 0.95, "the first title came before a second had passed")
        self.assertLessEqual(captions[0]["t"] - first_flip, 1.25, "the first title came late")
        for caption in captions:
            with self.subTest(caption=caption):
                self.assertEqual(caption["tid"], caption["pid"], "the title was set off the main thread")
                self.assertRegex(caption["title"], r"^[1-9][0-9]*$")
                self.assertIsNone(caption["icon"])
                # The timer takes the count at its tick; the title is set at the next event
                # drain, at most one frame later, and the shim's count runs from one title to
                # the next: so each end may be a frame off (2 in all). The 1% allows for the
                # timer thread being descheduled between taking the count and posting it.
                value = int(caption["title"])
                self.assertLessEqual(abs(value - caption["flips"]), 2 + value // 100,
                                     "the title is not the number of frames since the last one")
        self.assert_x_title_is_last_caption(program, log)

    def assert_x_title_is_last_caption(self, program, log):
        """What the X server shows is what the program last asked for."""
        for _ in range(3):
            before = read_caption_log(log, program.pid)[1]
            title = program.title()
            after = read_caption_log(log, program.pid)[1]
            if before == after:  # no title change while reading: a fair comparison
                self.assertEqual(title, after[-1]["title"])
                return
        self.fail("the title kept changing while being read")


def read_caption_log(path, pid):
    """(time of the first frame or None, list of title changes) of process pid, from the
    shim's log."""
    first_flip, captions = None, []
    with open(path) as f:
        for line in f:
            if not line.endswith("\n"):
                break  # still being written
            kind, *fields = line.split()
            values = dict(field.partition("=")[::2] for field in fields)
            if int(values["pid"]) != pid:
                continue
            if kind == "first_flip":
                first_flip = float(values["t"])
            elif kind == "caption":
                captions.append({"t": float(values["t"]), "tid": int(values["tid"]),
                                 "pid": int(values["pid"]), "flips": int(values["flips"]),
                                 "title": text_or_none(values["title"]),
                                 "icon": text_or_none(values["icon"])})
    return first_flip, captions


def text_or_none(hex_text):
    return None if hex_text == "null" else bytes.fromhex(hex_text).decode("latin-1")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.environ.get("SPRITES_PROGRAM"), required=False)
    parser.add_argument("--data", default=os.environ.get("SPRITES_DATA"))
    parser.add_argument("--probe", default=os.environ.get("SPRITES_X11_PROBE"))
    parser.add_argument("--shim", default=os.environ.get("SPRITES_CAPTION_SHIM"))
    parser.add_argument("--screenshot", help="save a PNG of the running window here")
    parser.add_argument("--expect-library", help="the directory the program's SDL must come from")
    args, rest = parser.parse_known_args()
    missing = [name for name in ("program", "data", "probe", "shim") if not getattr(args, name)]
    if missing:
        parser.error("missing: " + ", ".join("--" + name for name in missing))
    if shutil.which("Xvfb") is None:
        print("Xvfb is not installed: window tests skipped", file=sys.stderr)
        return SKIPPED
    for name in ("program", "probe", "shim", "screenshot"):
        if getattr(args, name):
            setattr(args, name, os.path.abspath(getattr(args, name)))
    vars(CONFIG).update(vars(args))
    result = unittest.main(argv=[sys.argv[0], *rest], exit=False).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
