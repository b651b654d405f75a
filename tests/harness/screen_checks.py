"""What the program and its window must do, as unittest checks shared by the Linux and the
Wine window tests; and the way every unittest driver ends (run_tests)."""

import subprocess
import sys
import time
import unittest

from .pictures import MAGENTA, count_colour, count_colours, find_colour


def run_tests(argv):
    """Runs the unittest tests of the __main__ module with these arguments (argv[0] the
    program's name); the exit status. A run in which no test ran (a -k that matches nothing,
    say, or every test skipped) proves nothing and fails."""
    result = unittest.main(argv=argv, exit=False).result
    ran = result.testsRun - len(result.skipped)
    if ran == 0:
        print("no test ran", file=sys.stderr, flush=True)
    return 0 if result.wasSuccessful() and ran > 0 else 1


class ScreenChecks:
    """What the program and its window must do, for a unittest.TestCase class whose setUpClass
    calls set_pictures with the pictures the program runs on, and whose x is its XServer."""

    exit_timeout = 5  # seconds a program is given to end, unless a check says otherwise

    def enter(self, context):
        """Enters context for the rest of the test."""
        value = context.__enter__()
        self.addCleanup(context.__exit__, None, None, None)
        return value

    def assert_exits(self, program, status, timeout=None):
        timeout = timeout or self.exit_timeout
        try:
            got = program.wait(timeout)
        except subprocess.TimeoutExpired:
            self.fail(f"still running {timeout} s later: {program.describe()}")
        self.assertEqual(got, status, program.describe())

    def assert_running(self, program, seconds, why):
        self.assertTrue(program.still_running_after(seconds), f"{why}: {program.describe()}")

    @classmethod
    def set_pictures(cls, background_rgb, sprite_rgb):
        cls.background = background_rgb
        cls.sprite_opaque = len(sprite_rgb) // 3 - count_colour(sprite_rgb, MAGENTA)

    @staticmethod
    def wait_first_frame(program, timeout):
        """The window is mapped before the first frame is drawn (a slow start shows black)."""
        deadline = time.monotonic() + timeout
        while count_colours(program.screenshot()[2]) <= 256 and time.monotonic() < deadline:
            time.sleep(0.05)

    def check_frame(self, rgb):
        magenta = find_colour(rgb, MAGENTA)
        self.assertIsNone(magenta, f"a magenta pixel at {divmod(magenta or 0, 640)[::-1]} (x, y): "
                                   "the sprite's colour key is not applied")
        pixels = len(rgb) // 3
        same = sum(1 for i in range(0, len(rgb), 3) if rgb[i:i + 3] == self.background[i:i + 3])
        # 100 sprites can cover at most 100 x (opaque pixels of one sprite) of the background.
        self.assertGreaterEqual(same, pixels - 100 * self.sprite_opaque,
                                "too little of the background picture is on the screen")
        self.assertGreaterEqual(pixels - same, self.sprite_opaque,
                                "not even one sprite's worth of pixels differs from the background")
        self.assertGreater(count_colours(rgb), 256, "the screen has few colours")

    def check_moving_frames(self, program, first_frame_timeout):
        """Five screenshots 0.3 s apart, each a proper frame, no two alike; returns the last."""
        self.wait_first_frame(program, first_frame_timeout)
        shots = []
        for _ in range(5):
            width, height, rgb = program.screenshot()
            self.assertEqual((width, height), (640, 480))
            self.check_frame(rgb)
            shots.append(rgb)
            time.sleep(0.3)
        for earlier, later in zip(shots, shots[1:]):
            # Not assertNotEqual: its message would hold both screens.
            self.assertTrue(earlier != later, "two screenshots 0.3 s apart are the same: nothing moves")
        return shots[-1]

    def assert_no_window_left(self, program, timeout=2):
        """Neither the program's window nor any other 640 x 480 one stays once it has ended."""
        deadline = time.monotonic() + timeout
        while True:
            left = program.windows() + [w for w in self.x.top_windows() if w[1:] == (640, 480)]
            if not left or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(left, [], "a window outlived the program")
