"""Black-box tests of the sprites program: the real binary in a real X window (Xvfb).

    python3 tests/window/window_test.py --program build/sprites --data data \\
        --probe build/tests/helpers/x11_probe --shim build/tests/helpers/trace_shim.so [--screenshot out.png]

Any unittest arguments may follow (e.g. -v, -k caption). Exits with 77 (skipped) when Xvfb
is not installed. --expect-library DIR also checks that the program runs on the SDL found in
DIR (e.g. when LD_LIBRARY_PATH points at another SDL 1.2 implementation).
--user-mode-emulation: the program runs under qemu-user (docs/ci.md), which prints a line of its
own when the program dies of a fatal signal; that one line is allowed there, nothing else.
"""

import argparse
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # the harness: tests/harness
from harness.pictures import MAGENTA, find_colour, png_bytes, read_bmp, workdir  # noqa: E402
from harness.preload import preloadable  # noqa: E402
from harness.program import Program, wrong_net_wm_pid  # noqa: E402
from harness.shim_requests import events, failing, injected, key  # noqa: E402
from harness.screen_checks import ScreenChecks, run_tests  # noqa: E402
from harness import xserver  # noqa: E402
from harness.xserver import XServer, tool  # noqa: E402

SKIPPED = 77

# Filled in from the command line by main().
CONFIG = argparse.Namespace(program=None, data=None, probe=None, shim=None, screenshot=None,
                            expect_library=None, sanitized=False, user_mode_emulation=False)

# SDL_Init's flags.
SDL_INIT_TIMER, SDL_INIT_AUDIO, SDL_INIT_VIDEO = 0x1, 0x10, 0x20
SDL_INIT_CDROM, SDL_INIT_JOYSTICK, SDL_INIT_NOPARACHUTE = 0x100, 0x200, 0x100000
SDL_SRCCOLORKEY_RLEACCEL = 0x5000
# Event types and keys, as pushed by the shim.
SDL_KEYDOWN, SDL_KEYUP, SDL_QUIT, UNUSED_EVENT = 2, 3, 12, 25
SDLK_ESCAPE, SDLK_CAPSLOCK = 27, 301
# The menu entry that installing adds (linux/CMakeLists.txt makes it from this).
DESKTOP_ENTRY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "linux", "sprites.desktop")


class InX(ScreenChecks, unittest.TestCase):
    """One Xvfb for each class of tests; every test starts its own copy of the program."""

    @classmethod
    def setUpClass(cls):
        cls.x = XServer()
        cls.x.start()
        cls.addClassCleanup(cls.x.stop)  # also when a subclass's set-up fails after this
        cls.set_pictures(read_bmp(os.path.join(CONFIG.data, "pozadi.bmp"))[2],
                         read_bmp(os.path.join(CONFIG.data, "obrazek.bmp"))[2])

    def start(self, omit=(), replace=None, env=None, wait_window=True, cwd=None, held_signals=()):
        """The program, running in a fresh copy of the pictures (or in cwd); stopped when the
        test ends. held_signals: blocked across the exec, as the sprites command hands them over."""
        if cwd is None:
            cwd = self.enter(workdir(CONFIG.data, omit, replace))
        env = {**wrong_net_wm_pid(CONFIG.shim), **(env or {})}
        program = self.enter(Program(CONFIG.program, cwd, self.x.env(env), CONFIG.probe, held_signals=held_signals))
        if wait_window:
            program.wait_window(timeout=10)
        return program

    def traced(self, fail=None, inject=None):
        """Settings that preload the shim with a fresh trace log; returns (env, log path)."""
        log = self.enter(tempfile.TemporaryDirectory(prefix="trace-")) + "/trace.log"
        env = {"LD_PRELOAD": CONFIG.shim, "SPRITES_TRACE_LOG": log}
        if fail:
            env["SPRITES_FAIL"] = fail
        if inject:
            env["SPRITES_INJECT"] = inject
        return env, log


class ProgramInX(InX):
    """The program as a user meets it, and what it asks of SDL when SDL fails."""

    # --- the window ----------------------------------------------------------------------

    def test_window_is_640_by_480(self):
        program = self.start()
        self.assertEqual(program.geometry(), (640, 480))
        if CONFIG.expect_library:
            libraries = program.mapped("libSDL-1.2.so")
            expected = os.path.realpath(CONFIG.expect_library)
            self.assertTrue(any(os.path.dirname(lib) == expected for lib in libraries),
                            f"SDL in use: {libraries}, expected one from {expected}")

    def test_window_is_found_whatever_its_net_wm_pid_says(self):
        # SDL 1.2.15 writes a wrong _NET_WM_PID on 64-bit big-endian machines; here the shim
        # writes one on any machine (this process's id). The harness finds the window by the X
        # server's own record of the process that made it, so everything works as before.
        program = self.start(env={"LD_PRELOAD": CONFIG.shim, "SPRITES_NET_WM_PID": str(os.getpid())})
        # The shim writes once the video mode is set, a moment after the window is shown (and,
        # with the compat library, after a first window has come and gone).
        deadline = time.monotonic() + 5
        while True:
            said = tool(["xprop", "-id", str(program.wait_window()), "_NET_WM_PID"], program.tool_env, check=False)
            if said.split()[-1:] == [str(os.getpid())] or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(said.split()[-1:], [str(os.getpid())], f"the property was not rewritten: {said}")
        self.assertEqual(program.geometry(), (640, 480))
        self.wait_first_frame(program, 5)
        self.check_frame(program.screenshot()[2])
        self.assertRegex(program.wait_title("[0-9]+") or "", r"^[0-9]+$", "the title does not count frames")
        program.close_request()
        self.assert_exits(program, 0)
        self.assert_no_window_left(program)

    def test_screen_shows_moving_sprites_without_magenta(self):
        program = self.start()
        last = self.check_moving_frames(program, first_frame_timeout=5)
        if CONFIG.screenshot:
            with open(CONFIG.screenshot, "wb") as out:
                out.write(png_bytes(640, 480, last))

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

    def test_pointer_motion_is_ignored(self):
        # A move 27 pixels right with no button held: where a key event keeps its state and
        # symbol, the motion event holds 0 and 27, Escape's release to a check blind to the type.
        program = self.start()
        window = str(program.wait_window())
        moves = [("into the window", ["mousemove", "--window", window, "100", "100"]),
                 ("27 pixels right", ["mousemove_relative", "--", "27", "0"]),
                 ("across the window", ["mousemove", "--window", window, "600", "400"]),
                 ("27 pixels right again", ["mousemove_relative", "--", "27", "0"])]
        for name, move in moves:
            with self.subTest(motion=name):
                tool(["xdotool", *move], program.tool_env)
                self.assert_running(program, 0.3, f"ended after pointer motion {name}")
        program.key("Escape")
        self.assert_exits(program, 0)

    def test_escape_with_caps_lock_on_quits_on_release(self):
        env, log = self.traced()
        program = self.start(env=env)
        program.key("Caps_Lock")  # the lock stays on, on this X server, until pressed again
        self.addCleanup(tool, ["xdotool", "key", "Caps_Lock"], program.tool_env)
        self.assert_running(program, 0.3, "ended on Caps Lock")
        program.key_down("Escape")
        self.assert_running(program, 0.5, "quit on pressing Escape with Caps Lock on, before its release")
        program.key_up("Escape")
        self.assert_exits(program, 0)
        keys = [(a["type"], a["sym"]) for n, a in read_trace(log) if n == "poll" and "sym" in a]
        # SDL 1.2 reports a lock key's press as down or up by the lock state it last read from
        # the X server; when that read comes after the press (a slow start), the lock turning on
        # reads as up. Either way the key reached the program, with the lock on in X.
        self.assertTrue({(str(SDL_KEYDOWN), str(SDLK_CAPSLOCK)), (str(SDL_KEYUP), str(SDLK_CAPSLOCK))} & set(keys),
                        "Caps Lock never reached the program")
        self.assertEqual(keys[-1], (str(SDL_KEYUP), str(SDLK_ESCAPE)))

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

    def test_own_sprite_from_a_transparent_png_shows_no_black_square(self):
        # The conversions the pages give, run as written on a PNG whose pixels outside a disc
        # are transparent (black beneath, as painting programs leave them): the window shows
        # the background there. ImageMagick's own BMP (a V5 header, indexed) reaches SDL with
        # the 40-byte header, which SDL 1.2.15 reads its palette after, on either library.
        command = documented_sprite_conversion()
        indexed = command.replace(" -compress none BMP3:obrazek.bmp", " -type palette -compress none obrazek.bmp")
        disc = lambda x, y: (x - 15.5) ** 2 + (y - 15.5) ** 2 < 12 ** 2
        rgba = b"".join(bytes((200, 30, 30, 255) if disc(x, y) else (0, 0, 0, 0)) for y in range(32) for x in range(32))
        for what, convert in (("as documented", command), ("ImageMagick's own V5 header", indexed)):
            with self.subTest(what), tempfile.TemporaryDirectory(prefix="convert-") as folder:
                with open(os.path.join(folder, "my-sprite.png"), "wb") as out:
                    out.write(png_bytes(32, 32, rgba, alpha=True))
                subprocess.run(convert, shell=True, cwd=folder, check=True, capture_output=True)
                with open(os.path.join(folder, "obrazek.bmp"), "rb") as made:
                    sprite = made.read()
                env, log = self.traced()
                program = self.start(replace={"obrazek.bmp": sprite}, env=env)
                self.wait_first_frame(program, 5)
                rgb = program.screenshot()[2]
                program.close_request()
                self.assert_exits(program, 0)
                black = sum(1 for i in range(0, len(rgb), 3)
                            if rgb[i:i + 3] == b"\0\0\0" and self.background[i:i + 3] != b"\0\0\0")
                self.assertEqual(black, 0, f"black pixels where the background is not black, from: {convert}")
                self.assertIsNone(find_colour(rgb, MAGENTA), "the sprite's magenta is drawn")
                self.assertIn(b"\xc8\x1e\x1e", rgb, "no sprite is drawn")
                loads = [args for name, args in read_trace(log) if name == "load_bmp"]
                self.assertEqual([a["info"] for a in loads], ["40", "40"], "SDL was handed a longer info header")

    def test_unknown_video_driver_fails(self):
        program = self.start(env={"SDL_VIDEODRIVER": "nosuchdriver"}, wait_window=False)
        self.assert_exits(program, 1)

    def test_named_drivers_that_can_be_stopped_run(self):
        # The refusal of drivers that show nothing stops short of these: x11 named shows the
        # window; dummy, named on purpose (a leak check, a benchmark), runs the frame loop
        # unseen and stops on SIGTERM, which SDL turns into a quit request.
        log = self.enter(tempfile.TemporaryDirectory(prefix="captions-")) + "/captions.log"
        x11 = self.start(env={"SDL_VIDEODRIVER": "x11"})
        dummy = self.start(env={"SDL_VIDEODRIVER": "dummy", "LD_PRELOAD": CONFIG.shim, "SPRITES_CAPTION_LOG": log},
                           wait_window=False)
        with self.subTest(driver="x11"):
            self.assertEqual(x11.geometry(), (640, 480))
            self.assertRegex(x11.wait_title("[0-9]+") or "", r"^[0-9]+$", "the title does not count frames")
            x11.key("Escape")
            self.assert_exits(x11, 0)
            self.assertEqual(x11.output(), (b"", b""))
        with self.subTest(driver="dummy"):
            deadline = time.monotonic() + 10
            while not read_caption_log(log, dummy.pid)[1] and dummy.running() and time.monotonic() < deadline:
                time.sleep(0.05)
            counts = [c["title"] for c in read_caption_log(log, dummy.pid)[1]]
            self.assertTrue(counts and all(re.fullmatch("[1-9][0-9]*", c) for c in counts),
                            f"no frame count within 10 s: {counts} {dummy.describe()}")
            self.assertEqual(dummy.windows(), [], "the dummy driver showed a window")
            dummy.proc.send_signal(signal.SIGTERM)
            self.assert_exits(dummy, 0)
            self.assertEqual(dummy.output(), (b"", b""))

    def test_runs_and_prints_nothing_whatever_the_sound_setting(self):
        # The program uses no sound: neither a missing sound card nor a sound driver that
        # cannot be opened may stop it or make it print.
        settings = {"dummy sound driver": {},
                    "no sound driver named (no sound card here)": {"SDL_AUDIODRIVER": None},
                    "a sound server that is not running": {"SDL_AUDIODRIVER": "pulse"},
                    "a misspelt sound driver": {"SDL_AUDIODRIVER": "nosuchaudio"}}
        programs = {name: self.start(env=env) for name, env in settings.items()}
        for name, program in programs.items():
            with self.subTest(sound=name):
                self.assertRegex(program.wait_title("[0-9]+") or "", r"^[0-9]+$",
                                 "the title does not count frames")
                program.key("Escape")
                self.assert_exits(program, 0)
                self.assertEqual(program.output(), (b"", b""))

    # --- hostile surroundings --------------------------------------------------------------

    def test_no_window_system_fails_at_once(self):
        # SDL would fall back to an off-screen or a text-mode driver: a run nobody could see
        # or stop. Terminal set-up sequences a text-mode library writes while giving up are its
        # own; no picture may be drawn.
        # Traced: between SDL's start and the exit, no video mode (SDL 1.2.15's text mode would
        # draw a screen of text) and SDL shut down (or the terminal is left on the alternate
        # screen, the cursor hidden).
        displays = {"DISPLAY unset": None, "DISPLAY naming no server": unused_display()}
        terminals = {"TERM unset": None, "TERM=xterm": "xterm"}
        fell_back = 0
        for (dname, display), (tname, term) in [(d, t) for d in displays.items() for t in terminals.items()]:
            with self.subTest(display=dname, terminal=tname):
                env, log = self.traced()
                started = time.monotonic()
                program = self.start(env={"DISPLAY": display, "TERM": term, **env}, wait_window=False)
                self.assert_exits(program, 1, timeout=5)
                self.assertLess(time.monotonic() - started, 1.0 if not CONFIG.sanitized else 3.0,
                                "took too long to give up")
                out = program.output()[0]
                self.assertEqual(strip_terminal_controls(out), b"", f"drew on stdout: {out[:300]!r}")
                calls = read_trace(log)
                names = [n for n, _ in calls]
                self.assertNotIn("video_mode", names, "set a video mode with no window system")
                if "init" not in names:  # SDL 1.2.15's text-mode driver ends it inside SDL_Init, with no TERM
                    continue
                after = names[names.index("init") + 1:]
                if calls[names.index("init")][1]["result"] == "-1":
                    self.assertEqual(after, [], "went on after SDL failed to start")
                    continue
                fell_back += 1
                self.assertEqual(set(after) - {"free", "quit_subsystem", "quit"}, set(), "did more than give up")
                self.assertEqual(after[-2:], ["quit_subsystem", "quit"], "SDL is not shut down")
        # SDL falls back to a driver with no window, here, on both libraries.
        self.assertGreater(fell_back, 0, "SDL never started without a window system: the fallback went unchecked")

    def test_quit_signal_at_start_up_quits(self):
        # Before SDL's handlers would be in place a quit signal would take its default action
        # and kill the program; the program's own handler makes it a quit: status 0. Sent 20,
        # 50 and 100 ms after the shim's word that the libraries are loaded (a moment before
        # main), held across the exec as the sprites command hands them over: a run started
        # otherwise has the few milliseconds before main's first line, which under an emulator
        # on a busy machine outlast 20 ms. And raised by the shim as SDL_Init begins, not held:
        # the worst moment, every time, which a timed one may miss where SDL puts its handlers
        # in place early.
        quits = (signal.SIGTERM, signal.SIGINT)
        cases = [(sig, delay, {}, quits) for sig in quits for delay in (0.02, 0.05, 0.1)]
        cases += [(sig, None, {"SPRITES_RAISE": f"SDL_Init={int(sig)}"}, ()) for sig in quits]
        for sig, delay, env, held in cases * 2:
            with self.subTest(signal=sig.name, when=f"{delay * 1000:.0f} ms" if delay else "SDL_Init"):
                program = self.start(env={"LD_PRELOAD": CONFIG.shim, **env}, wait_window=False, held_signals=held)
                if delay:
                    time.sleep(delay)
                    program.proc.send_signal(sig)
                self.assert_exits(program, 0)
                self.assertEqual(program.output(), (b"", b""))

    def test_quit_signal_in_the_loop_finishes_the_frame(self):
        # In the frame loop a quit signal is a quit like any other: the frame is drawn to its
        # flip, then SDL is shut down (traced), status 0.
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                env, log = self.traced()
                captions = log + ".captions"
                program = self.start(env={**env, "SPRITES_CAPTION_LOG": captions})
                deadline = time.monotonic() + 10
                while program.running() and time.monotonic() < deadline and (
                        not os.path.exists(captions) or read_caption_log(captions, program.pid)[0] is None):
                    time.sleep(0.01)  # until the first frame is on screen: the loop runs
                program.proc.send_signal(sig)
                self.assert_exits(program, 0)
                names = [name for name, _ in read_trace(log)]
                self.assertEqual(names[-5:], ["flip", "free", "free", "quit_subsystem", "quit"],
                                 "not shut down after a finished frame")

    def test_quit_signal_at_any_moment_ends_it_within_a_second(self):
        # Held back from before the exec on, as the sprites command hands them over, SIGTERM and
        # SIGINT at random moments 0 to 300 ms after the start: before main, in SDL's start-up,
        # in the loop. And while DISPLAY names a socket that takes the connection and never
        # answers, where SDL waits inside SDL_Init for ever. Each ends the program within 1 s of
        # the signal with status 0, and leaves nothing behind.
        limit = 3.0 if CONFIG.sanitized or CONFIG.user_mode_emulation else 1.0
        moments = random.Random()
        with SilentDisplay() as silent:
            runs = [(sig, display, moments.uniform(0, 0.3)) for sig in (signal.SIGTERM, signal.SIGINT)
                    for display in [None] * 20 + [silent] * 10]
            for sig, display, delay in runs:
                with self.subTest(signal=sig.name, display=display or "Xvfb's", after=f"{delay * 1000:.0f} ms"):
                    env = {"DISPLAY": display} if display else {}
                    program = self.enter(Program(CONFIG.program, self.enter(workdir(CONFIG.data)), self.x.env(env),
                                                 CONFIG.probe, held_signals=(signal.SIGTERM, signal.SIGINT)))
                    time.sleep(delay)
                    sent = time.monotonic()
                    program.proc.send_signal(sig)
                    self.assert_exits(program, 0, timeout=limit + 5)
                    self.assertLess(time.monotonic() - sent, limit, "took too long to quit")
                    self.assertEqual(program.output(), (b"", b""))

    def test_fatal_signal_ends_the_program(self):
        # With SDL's "parachute" a signal landing inside an Xlib call left the program
        # waiting for ever on that call's lock; without it the signal ends it like any program.
        repeats = 3
        runs = [(sig, self.start()) for sig in (signal.SIGQUIT, signal.SIGBUS) for _ in range(repeats)]
        time.sleep(0.5)  # deep in the frame loop, where most time goes into drawing calls
        for sig, program in runs:
            os.kill(program.pid, sig)
        for sig, program in runs:
            with self.subTest(signal=sig.name, pid=program.pid):
                try:
                    status = program.wait(5)
                except subprocess.TimeoutExpired:
                    self.fail(f"still running 5 s after {sig.name}: {program.describe()}")
                if not CONFIG.sanitized:  # a sanitizer reports the signal itself and exits
                    self.assertEqual(status, -sig, program.describe())
                    out, err = program.output()
                    if CONFIG.user_mode_emulation:
                        err = err.removesuffix(emulator_signal_report(sig))
                    self.assertEqual((out, err), (b"", b""))

    # --- the icon and the window's class -------------------------------------------------------

    def test_window_carries_the_sprite_as_its_icon(self):
        # Read back from the X server: the _NET_WM_ICON the compat library (SDL2) writes, or the
        # WM_HINTS icon pixmap and mask SDL 1.2.15 makes. Either way the sprite picture's pixels,
        # transparent exactly where it is magenta.
        program = self.start()
        window = program.wait_window()
        command = "net_wm_icon" if runs_on_compat_library(program) else "wm_hints_icon"
        width, height, sprite = read_bmp(os.path.join(CONFIG.data, "obrazek.bmp"))
        with tempfile.NamedTemporaryFile(suffix=".rgba") as raw:
            deadline = time.monotonic() + 5  # the library may set it a moment after the window shows
            while True:
                said = tool([CONFIG.probe, command, str(window), raw.name], program.tool_env, check=False)
                if said or time.monotonic() > deadline:
                    break
                time.sleep(0.1)
            self.assertEqual(said.split(), [str(width), str(height)], f"{command}: no icon of the sprite's size")
            icon = raw.read()
        self.assertEqual(len(icon), 4 * width * height)
        wrong = []
        for i in range(width * height):
            rgb = tuple(sprite[3 * i:3 * i + 3])
            want = (0,) if rgb == MAGENTA else rgb + (255,)
            got = tuple(icon[4 * i:4 * i + 4])
            if (got[3:] if rgb == MAGENTA else got) != want:
                wrong.append((i % width, i // width, got, want))
        self.assertEqual(wrong[:5], [], f"{len(wrong)} icon pixels differ from the sprite's ((x, y, icon, sprite))")

    def test_window_class_is_the_desktop_entrys(self):
        # A desktop matches the running window to its menu entry (and that entry's icon) by
        # WM_CLASS's class, which the library takes from the program file's name.
        program = self.start()
        said = tool(["xprop", "-id", str(program.wait_window()), "WM_CLASS"], program.tool_env)
        with open(DESKTOP_ENTRY) as entry:
            startup_class = re.search(r"^StartupWMClass=(.*)$", entry.read(), re.MULTILINE)
        self.assertIsNotNone(startup_class, "the desktop entry names no StartupWMClass")
        self.assertEqual(re.findall(r'"([^"]*)"', said)[-1:], [startup_class.group(1)], said)

    # --- the calls the program makes ---------------------------------------------------------

    def test_failing_sdl_calls_end_with_status_1(self):
        # Each failure SDL can report, injected: status 1 at once, nothing more drawn, and
        # (after SDL has started) everything loaded freed and SDL shut down.
        cases = {"SDL cannot start": failing(SDL_Init=1),
                 "no video mode": failing(SDL_SetVideoMode=1),
                 "the sprite cannot be converted": failing(SDL_DisplayFormat=1),
                 "the background cannot be converted": failing(SDL_DisplayFormat=2),
                 "the first flip fails": failing(SDL_Flip=1),
                 "the fourth flip fails": failing(SDL_Flip=4)}
        runs = {}
        for name, fail in cases.items():
            env, log = self.traced(fail=fail)
            runs[name] = (fail, log, self.start(env=env, wait_window=False))
        for name, (fail, log, program) in runs.items():
            with self.subTest(case=name):
                self.assert_exits(program, 1)
                self.assertEqual(program.output(), (b"", b""))
                calls = read_trace(log)
                names = [n for n, _ in calls]
                failed = next(i for i, (n, a) in enumerate(calls) if "injected" in a)
                after = names[failed + 1:]
                self.assertNotIn("flip", after, "drew on after the failure")
                self.assertNotIn("blit", after, "drew on after the failure")
                if fail == "SDL_Init=1":
                    self.assertEqual(after, [], "went on after SDL failed to start")
                    continue
                self.assertEqual(after[-2:], ["quit_subsystem", "quit"], "SDL is not shut down")
                self.assertEqual(set(after[:-2]) - {"free"}, set(), "went on after the failure")
                if fail.startswith("SDL_Flip"):
                    self.assertEqual(names.count("flip"), int(fail.split("=")[1]))
                loaded = {a["result"] for n, a in calls if n in ("load_bmp", "display_format")} - {"null"}
                freed = {a["surface"] for n, a in calls if n == "free"}
                self.assertEqual(loaded - freed, set(), "a picture is left allocated")
                self.assert_no_window_left(program)

    # --- the frame-rate title ------------------------------------------------------------

    def test_title_counts_frames_once_a_second_on_the_main_thread(self):
        log = self.enter(tempfile.TemporaryDirectory(prefix="captions-")) + "/captions.log"
        env = {"LD_PRELOAD": CONFIG.shim, "SPRITES_CAPTION_LOG": log}
        program = self.start(env=env)
        # 4.5 s counted from the first frame shown: a loaded or sanitized machine may take
        # seconds to start, and the timer starts with the frame loop.
        deadline = time.monotonic() + 60
        while read_caption_log(log, program.pid)[0] is None and time.monotonic() < deadline:
            time.sleep(0.02)
        time.sleep(4.5)
        first_flip, captions = read_caption_log(log, program.pid)
        self.assertTrue(program.running(), program.describe())
        self.assertIsNotNone(first_flip, "no frame was shown")
        # Counted by the shim's own clock: the 4.5 s slept here may end late on a loaded or
        # emulated machine, and titles shown after them belong to no window of 4.5 s.
        in_window = [c for c in captions if c["t"] <= first_flip + 4.5]
        self.assertTrue(3 <= len(in_window) <= 5, f"{len(in_window)} title changes in 4.5 s: {captions}")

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
        # Where a read takes about as long as a second (the probe under qemu-user), the title
        # changes during every one: it must then be one the program asked for around it.
        around = [c["title"] for c in after[max(len(before) - 1, 0):]]
        self.assertIn(title, around, "the X server shows a title the program did not ask for then")


class CallOrder(InX):
    """One traced run, checked phase by phase (start-up, the frames, shutdown), so that a
    failure names its phase. Flip 3 is followed by a burst of 40 unused events, flip 4 by an
    Escape press, flip 5 by an Escape release, a quit request and 20 more events around it:
    every frame must start with an empty queue, and the program must end after one more whole
    frame."""

    INJECT = injected({3: [events(UNUSED_EVENT, 40)], 4: [key(SDL_KEYDOWN, SDLK_ESCAPE)],
                       5: [key(SDL_KEYUP, SDLK_ESCAPE), events(UNUSED_EVENT, 10), events(SDL_QUIT),
                           events(UNUSED_EVENT, 10)]})

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        folder = tempfile.TemporaryDirectory(prefix="trace-")
        cls.addClassCleanup(folder.cleanup)
        log = os.path.join(folder.name, "trace.log")
        env = cls.x.env({**wrong_net_wm_pid(CONFIG.shim),
                         "LD_PRELOAD": CONFIG.shim, "SPRITES_TRACE_LOG": log, "SPRITES_INJECT": cls.INJECT})
        cls.started = time.time()
        with workdir(CONFIG.data) as cwd, Program(CONFIG.program, cwd, env, CONFIG.probe) as program:
            try:
                cls.status = program.wait(10)
            except subprocess.TimeoutExpired:
                cls.status = None
            cls.described = program.describe()
        calls = read_trace(log)
        names = [name for name, _ in calls]
        first_poll = names.index("poll") if "poll" in names else len(calls)
        cls.start_up = calls[:first_poll]
        cls.frames = split_frames(calls[first_poll:])
        cls.shutdown = calls[first_poll + sum(len(f) for f in cls.frames):]

    def start_up_results(self):
        """(screen, sprite, background) as start-up made them: surfaces by address."""
        modes = [args["result"] for name, args in self.start_up if name == "video_mode"]
        converts = [args["result"] for name, args in self.start_up if name == "display_format"]
        if len(modes) != 1 or len(converts) != 2:
            self.fail(f"start-up did not set a video mode and convert two pictures: {self.start_up[-5:]}")
        return modes[0], converts[0], converts[1]

    def test_start_up(self):
        # The generator is seeded from the clock before the sprites are placed, and both
        # happen before SDL starts.
        calls = self.start_up
        names = [name for name, _ in calls]
        expected = (["srand"] + ["rand"] * 400 + ["init", "set_icon", "free", "video_mode"]
                    + ["open", "stream", "load_bmp", "display_format", "free", "color_key"]
                    + ["open", "stream", "load_bmp", "display_format", "free", "add_timer"])
        self.assertEqual(names, expected, "start-up calls out of order")
        start = dict(zip(names, (args for _, args in calls)))
        self.assertLessEqual(abs(int(calls[0][1]["seed"]) - int(calls[0][1]["now"])), 1)
        self.assertLessEqual(abs(int(calls[0][1]["seed"]) - self.started), 2, "not seeded from the clock")
        flags = int(start["init"]["flags"])
        self.assertEqual(flags & (SDL_INIT_VIDEO | SDL_INIT_TIMER), SDL_INIT_VIDEO | SDL_INIT_TIMER)
        self.assertEqual(flags & (SDL_INIT_AUDIO | SDL_INIT_CDROM | SDL_INIT_JOYSTICK), 0,
                         "starts subsystems it never uses")
        self.assertTrue(flags & SDL_INIT_NOPARACHUTE, "SDL's fatal-signal handler is installed")
        self.assertEqual({k: start["video_mode"][k] for k in ("w", "h", "bpp", "flags")},
                         {"w": "640", "h": "480", "bpp": "32", "flags": "0"})
        # Each picture opened once, without waiting on what is no file, and read from that open.
        opens = [args for name, args in calls if name == "open"]
        self.assertEqual([text(a["file"]) for a in opens], ["obrazek.bmp", "pozadi.bmp"])
        for opened in opens:
            self.assertEqual(int(opened["flags"]) & (os.O_ACCMODE | os.O_NONBLOCK | os.O_CLOEXEC),
                             os.O_RDONLY | os.O_NONBLOCK | os.O_CLOEXEC)
        streams = [args for name, args in calls if name == "stream"]
        loads = [args for name, args in calls if name == "load_bmp"]
        converts = [args for name, args in calls if name == "display_format"]
        icon = start["set_icon"]
        self.assertEqual(calls[names.index("free")][1]["surface"], icon["surface"], "the icon is not freed once SDL has it")
        self.assertNotIn("null", (icon["surface"], icon["mask"]), "an icon without its mask of opaque pixels")
        frees = [args for name, args in calls if name == "free"][1:]
        for opened, loaded, converted, freed in zip(streams, loads, converts, frees):
            self.assertEqual((loaded["src"], loaded["freesrc"]), (opened["result"], "1"))
            self.assertEqual(converted["src"], loaded["result"])
            self.assertEqual(freed["surface"], loaded["result"], "the picture as read is not freed")
        key = start["color_key"]
        self.assertEqual((key["surface"], int(key["flag"]), key["key"]),
                         (converts[0]["result"], SDL_SRCCOLORKEY_RLEACCEL, key["magenta"]))
        self.assertEqual(start["add_timer"]["interval"], "1000")

    def test_frames(self):
        # Each frame: drain the queue, move (the generator is used only there), background,
        # 100 sprites, flip. An Escape press changes nothing.
        screen, sprite, background = self.start_up_results()
        frames = self.frames
        self.assertEqual(len(frames), 6, "not exactly one more frame after Escape's release")
        for number, frame in enumerate(frames, 1):
            with self.subTest(frame=number):
                code = "".join(frame_code(name, args, sprite, background) for name, args in frame)
                self.assertRegex(code, r"^(Pc?)*pr*BS{100}F$", "P poll with event, p empty poll, c caption, "
                                 "r rand, B background blit, S sprite blit, F flip")
                blits = [args for name, args in frame if name == "blit"]
                self.assertTrue(all(b["dst"] == screen and b["srcrect"] == "null" for b in blits))
                self.assertEqual((blits[0]["x"], blits[0]["y"]), ("0", "0"))
        self.assertEqual(sum(1 for n, a in frames[3] if n == "poll" and a.get("type") == str(UNUSED_EVENT)), 40)
        self.assertEqual(sum(1 for n, a in frames[5] if n == "poll" and a["result"] == "1"), 22)

    def test_shutdown(self):
        # After the last frame: the sprite, then the background, then the timer, then the rest
        # of SDL; status 0.
        _, sprite, background = self.start_up_results()
        self.assertEqual([(n, a.get("surface", a.get("flags"))) for n, a in self.shutdown],
                         [("free", sprite), ("free", background), ("quit_subsystem", str(SDL_INIT_TIMER)),
                          ("quit", None)])
        self.assertEqual(self.status, 0, self.described)


def log_line(line):
    """(name, {field: value}) of one line of the shim's logs: "name key=value key=value..."."""
    name, *fields = line.split()
    return name, dict(field.partition("=")[::2] for field in fields)


def runs_on_compat_library(program):
    """True when the program's SDL 1.2 is the compat library over SDL2: its file is
    libSDL-1.2.so.1.2.N, SDL 1.2.15's is libSDL-1.2.so.0.11.4."""
    libraries = program.mapped("libSDL-1.2.so")
    if len(libraries) != 1:
        raise AssertionError(f"not one SDL 1.2 in the process: {libraries}")
    return os.path.basename(libraries[0]).partition(".so.")[2].startswith("1.2.")


def documented_sprite_conversion():
    """The one ImageMagick command the README, the installed guide and the manual page give for
    a sprite of one's own (the same in each)."""
    top = os.path.dirname(os.path.abspath(CONFIG.data))
    found = {}
    for page in ("README.md", os.path.join("docs", "installed.md"), os.path.join("linux", "sprites.6")):
        with open(os.path.join(top, page)) as text:
            lines = [line.replace("\\-", "-").strip() for line in text]
        found[page] = [line for line in lines if re.fullmatch(r"convert my-sprite\.png .*BMP3:obrazek\.bmp", line)]
    commands = {command for lines in found.values() for command in lines}
    if len(commands) != 1 or not all(found.values()):
        raise AssertionError(f"not one sprite conversion on every page: {found}")
    return commands.pop()


def read_trace(path):
    """The shim's trace: [(call name, {field: value})], in the order the program made them."""
    with open(path) as log:
        calls = [log_line(line) for line in log]
    return [(n, a) for n, a in calls if n != "injected"]  # the shim's own doing


def split_frames(calls):
    """The calls up to and including each flip: one list per frame."""
    frames, current = [], []
    for name, args in calls:
        current.append((name, args))
        if name == "flip":
            frames.append(current)
            current = []
    return frames


def frame_code(name, args, sprite, background):
    """One letter per call of a frame (see the regular expression that reads them)."""
    if name == "poll":
        return "P" if args["result"] != "0" else "p"
    if name == "blit":
        return {sprite: "S", background: "B"}.get(args["src"], "?")
    return {"rand": "r", "flip": "F", "caption": "c"}.get(name, f"<{name}>")


def text(hex_text):
    return bytes.fromhex(hex_text).decode("latin-1")


def unused_display():
    """A display name no X server answers."""
    number = 97
    while os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
        number += 1
    return f":{number}"


TERMINAL_CONTROL = re.compile(rb"\x1b\[[0-9;?]*[ -/]*[@-~]|\x1b\][^\x07\x1b]*(\x07|\x1b\\)|\x1b[()][0-9A-Za-z]"
                              rb"|\x1b[=>78]|[\x00-\x1f]")


def strip_terminal_controls(data):
    """What is left of terminal output once its control sequences are taken out."""
    return TERMINAL_CONTROL.sub(b"", data)


def read_caption_log(path, pid):
    """(time of the first frame or None, list of title changes) of process pid, from the
    shim's log."""
    first_flip, captions = None, []
    with open(path) as f:
        for line in f:
            if not line.endswith("\n"):
                break  # still being written
            kind, values = log_line(line)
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


class SilentDisplay:
    """An X display that takes connections and never answers: a local (abstract) socket of a
    free display number, on this machine only. Entered, it is the value of DISPLAY."""

    def __enter__(self):
        for number in random.sample(range(1900, 2900), 1000):
            if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                continue
            self.listener = socket.socket(socket.AF_UNIX)
            try:
                self.listener.bind(f"\0/tmp/.X11-unix/X{number}")
            except OSError:
                self.listener.close()
                continue
            self.listener.listen(128)  # connections wait in the backlog, never accepted
            return f":{number}"
        raise RuntimeError("no free display number")

    def __exit__(self, *exc):
        self.listener.close()


def emulator_signal_report(sig):
    """The line qemu-user itself prints on stderr when the program it runs dies of a signal
    that dumps core (even when no core file may be written). Not the program's output."""
    return f"qemu: uncaught target signal {int(sig)} ({signal.strsignal(sig)}) - core dumped\n".encode()


def text_or_none(hex_text):
    return None if hex_text == "null" else text(hex_text)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.environ.get("SPRITES_PROGRAM"), required=False)
    parser.add_argument("--data", default=os.environ.get("SPRITES_DATA"))
    parser.add_argument("--probe", default=os.environ.get("SPRITES_X11_PROBE"))
    parser.add_argument("--shim", default=os.environ.get("SPRITES_TRACE_SHIM"))
    parser.add_argument("--screenshot", help="save a PNG of the running window here")
    parser.add_argument("--expect-library", help="the directory the program's SDL must come from")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is a sanitizer build: it reports fatal signals itself and starts slower")
    parser.add_argument("--user-mode-emulation", action="store_true",
                        help="the program runs under qemu-user: qemu's own line on stderr after a fatal signal is allowed")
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
    args.shim = preloadable(args.shim)  # wherever the build is (harness/preload.py)
    vars(CONFIG).update(vars(args))
    if CONFIG.user_mode_emulation:  # the X tools and the probe run emulated too
        xserver.TOOL_TIMEOUT_SCALE = 5
    # Fatal signals are sent on purpose: no core files.
    resource.setrlimit(resource.RLIMIT_CORE, (0, resource.getrlimit(resource.RLIMIT_CORE)[1]))
    return run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    sys.exit(main())
