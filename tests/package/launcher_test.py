#!/usr/bin/env python3
"""The sprites command as installed: the project configured for a prefix of its own (with
spaces in its path), built and installed by its own install step, then run in folders with
neither picture, either one, both, a dangling link for each, one whose name has spaces, one
deleted, one it may not read, and under a locale that is not installed; and, on a terminal,
where the program could not show its window (a picture missing, refused, not a BMP or not
readable by the SDL library, no display, a display nobody answers, a video driver the library
lacks), where it must say why in one line.

    python3 tests/package/launcher_test.py --source . --shim build/tests/helpers/trace_shim.so \\
        [--cxx c++] [-v]

The program runs on SDL's dummy video driver; the preloaded trace shim says when its frame
loop has started, /proc says the folder it runs in, and SIGTERM (a quit request to SDL) ends
it with status 0. Nothing may be printed, by the command or by anything it starts, but the
command's one line of reason when the program cannot show its window.
"""

import argparse
import contextlib
import ctypes
import fcntl
import os
import pty
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import struct
import tempfile
import termios
import threading
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # the harness: tests/harness
from harness.pictures import rule_number  # noqa: E402
from harness.preload import announced, not_preloaded, preloadable, shared_temp_root, written  # noqa: E402

CONFIG = argparse.Namespace(source=None, shim=None, cxx=None, cmake="cmake", user_mode_emulation=False)
PICTURES = ("obrazek.bmp", "pozadi.bmp")
NOBODY = 65534


class Launcher(unittest.TestCase):

    @classmethod
    def setUpClass(cls):
        # Where user 65534 may read the installed command, whoever owns the checkout.
        cls.top = tempfile.mkdtemp(prefix="launcher-", dir=shared_temp_root())
        cls.addClassCleanup(shutil.rmtree, cls.top, ignore_errors=True)
        os.chmod(cls.top, 0o755)  # the unreadable folder's run is another user's
        build = os.path.join(cls.top, "build")
        cls.prefix = os.path.join(cls.top, "install root", "usr")
        configure = [CONFIG.cmake, "-S", CONFIG.source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                     "-DBUILD_TESTING=OFF", f"-DCMAKE_INSTALL_PREFIX={cls.prefix}"]
        if CONFIG.cxx:
            configure.append(f"-DCMAKE_CXX_COMPILER={CONFIG.cxx}")
        for step in (configure,
                     [CONFIG.cmake, "--build", build, "-j", "2", "--target", "sprites", "sprites_command", "icons"],
                     [CONFIG.cmake, "--install", build]):
            done = subprocess.run(step, capture_output=True, text=True, check=False)
            if done.returncode != 0:
                raise AssertionError(f"{' '.join(step)} failed:\n{done.stdout[-3000:]}{done.stderr[-3000:]}")
        cls.command = os.path.join(cls.prefix, "games", "sprites")
        cls.program = os.path.join(cls.prefix, "libexec", "sprites", "sprites")
        cls.installed = os.path.join(cls.prefix, "share", "games", "sprites")
        for path in (cls.command, cls.program, *(os.path.join(cls.installed, p) for p in PICTURES)):
            assert os.path.isfile(path), f"not installed: {path}"
        cls.logs = os.path.join(cls.top, "logs")
        os.mkdir(cls.logs)
        os.chmod(cls.logs, 0o777)
        cls.runs = 0
        FakeX.AUTHORITY = FakeX.authority(cls.top)

    def folder(self, name="here", pictures=(), dangling=()):
        """A fresh folder holding copies of the installed pictures named and dangling links
        for the names in dangling."""
        path = os.path.join(tempfile.mkdtemp(prefix="cwd-", dir=self.top), name)
        os.chmod(os.path.dirname(path), 0o755)
        os.mkdir(path)
        for picture in pictures:
            shutil.copy(os.path.join(self.installed, picture), path)
        for picture in dangling:
            os.symlink(os.path.join(path, "gone", picture), os.path.join(path, picture))
        return path

    def run_command(self, cwd, env=None, then=None, user=None, terminal=False, args=()):
        """(status, the folder the program ran in or None, stdout, stderr) of the command run in
        cwd; then(cwd) runs in the started process before the command does (to delete or lock
        its folder), and then it takes the user id user, if given. env's None values unset
        their variables. terminal: stdin and stdout are a pseudo-terminal (TERM=xterm), the
        process's controlling terminal, where SDL's text-mode driver would write its codes."""
        type(self).runs += 1
        log = os.path.join(self.logs, f"captions-{self.runs}.log")
        shim_log = os.path.join(self.logs, f"shim-{self.runs}.log")
        settings = {"PATH": "/usr/bin:/bin", "HOME": self.top, "PWD": cwd, "LANG": "C.UTF-8",
                    "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                    "LD_PRELOAD": CONFIG.shim, "SPRITES_SHIM_LOG": shim_log, "SPRITES_CAPTION_LOG": log,
                    **(env or {})}
        if "LD_LIBRARY_PATH" in os.environ:  # the SDL library the run is for (the _compat twin's)
            settings.setdefault("LD_LIBRARY_PATH", os.environ["LD_LIBRARY_PATH"])
        settings = {key: value for key, value in settings.items() if value is not None}
        leader = follower = None
        if terminal:
            leader, follower = pty.openpty()
            settings["TERM"] = "xterm"

        def before():
            os.chdir(cwd)
            if terminal:
                os.setsid()
                fcntl.ioctl(0, termios.TIOCSCTTY, 0)
            if then:
                then(cwd)
            if user is not None:
                os.setgid(user)
                os.setuid(user)

        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            into = follower if terminal else out
            proc = subprocess.Popen([self.command, *args], env=settings, stdin=follower if terminal else subprocess.DEVNULL,
                                    stdout=into, stderr=err, preexec_fn=before)
            if terminal:
                os.close(follower)
            ran_in = None
            try:
                ran_in = self.wait_for_frames(proc, log, shim_log, err)
                if ran_in is not None:
                    proc.send_signal(signal.SIGTERM)
                status = proc.wait(10)
            finally:
                if proc.poll() is None:
                    proc.kill()
                    proc.wait()
            if terminal:
                printed = self.drain(leader)
            else:
                out.seek(0)
                printed = out.read()
            err.seek(0)
            return status, ran_in, printed, err.read()

    @staticmethod
    def drain(leader):
        """What was written to the pseudo-terminal, once its last writer has gone."""
        printed = b""
        os.set_blocking(leader, False)
        try:
            while True:
                printed += os.read(leader, 4096)
        except (BlockingIOError, OSError):  # nothing more, or no writer left (EIO)
            pass
        os.close(leader)
        return printed

    @staticmethod
    def running_program(pid):
        """The program file the process runs. Under qemu-user the kernel's record is the
        emulator, which is handed the program's path as its first argument."""
        if not CONFIG.user_mode_emulation:
            return os.path.realpath(f"/proc/{pid}/exe")
        with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
            args = cmdline.read().split(b"\0")
        return os.path.realpath(os.fsdecode(args[1])) if len(args) > 1 else ""

    def wait_for_frames(self, proc, log, shim_log, err):
        """The program's working folder once its frame loop runs, or None if it ends first;
        fails at once if the shim did not load (it says when the frame loop runs)."""
        deadline = time.monotonic() + (100 if CONFIG.user_mode_emulation else 20)
        while proc.poll() is None and time.monotonic() < deadline:
            if not announced(shim_log):
                reason = not_preloaded(written(err))
                self.assertIsNone(reason, "the shim did not load")
            try:
                with open(log) as f:
                    started = any(line.startswith("first_flip ") and f"pid={proc.pid}" in line for line in f)
            except FileNotFoundError:
                started = False
            if started:
                self.assertEqual(self.running_program(proc.pid), os.path.realpath(self.program))
                # The command's exec keeps the process: its line, then the program's, which came
                # with the quit signals held (a signal before main would kill it).
                with open(shim_log) as f:
                    loads = [line.split() for line in f if line.startswith(f"loaded pid={proc.pid} ")]
                self.assertEqual(loads[-1][-1], "quit_signals=held", "the quit signals not held across the exec")
                return os.readlink(f"/proc/{proc.pid}/cwd")
            time.sleep(0.02)
        if proc.poll() is None:
            self.fail(f"{'the program' if self.running_program(proc.pid) == os.path.realpath(self.program) else 'the command'}"
                      " neither showed a frame nor ended in time")
        return None

    def check(self, cwd, status, ran_in, reason=None, **how):
        """The command run in cwd ends with status, having run the program in ran_in (or None),
        printing nothing but, when reason is given, one line on stderr matching it."""
        got_status, got_ran_in, out, err = self.run_command(cwd, **how)
        said = err if reason is None else b""
        self.assertEqual((got_status, got_ran_in, out, said), (status, ran_in, b"", b""),
                         "(status, folder the program ran in, stdout, stderr)")
        if reason is not None:
            self.assertNotIn(b"\x1b", out + err, "terminal codes")
            # A reason beginning with ^ is the line's whole start.
            start = reason[1:] if reason.startswith("^") else r"[^\n]*" + reason
            self.assertRegex(err.decode(errors="replace"), r"\Asprites: " + start + r"[^\n]*\n\Z")

    def test_the_folder_the_program_runs_in(self):
        # Either picture's name in the current folder, even as a dangling link, keeps the
        # program there (where one missing ends it with status 1, the command naming it); with
        # neither it runs where the pictures were installed.
        sprite, background = PICTURES
        cases = [  # what, the folder's contents, where the program runs (or the reason given)
            ("neither picture", {}, "installed"),
            ("both pictures", {"pictures": PICTURES}, "here"),
            ("only the sprite", {"pictures": (sprite,)}, r"^no picture file pozadi\.bmp: "),
            ("only the background", {"pictures": (background,)}, r"^no picture file obrazek\.bmp: "),
            ("the sprite a dangling link", {"dangling": (sprite,)},
             r"^no picture files obrazek\.bmp \(a link to nothing\) and pozadi\.bmp: "),
            ("the background a dangling link", {"dangling": (background,)},
             r"^no picture files obrazek\.bmp and pozadi\.bmp \(a link to nothing\): "),
            ("both dangling links", {"dangling": PICTURES},
             r"^no picture files obrazek\.bmp \(a link to nothing\) and pozadi\.bmp \(a link to nothing\): "),
            ("the sprite, the background a dangling link", {"pictures": (sprite,), "dangling": (background,)},
             r"^no picture file pozadi\.bmp \(a link to nothing\): "),
            ("both pictures, in a folder whose name has spaces", {"name": "my own  pictures", "pictures": PICTURES},
             "here"),
            ("neither picture, in a folder whose name has spaces", {"name": "no pictures here"}, "installed")]
        for name, contents, where in cases:
            with self.subTest(case=name):
                cwd = self.folder(**contents)
                if where in ("installed", "here"):
                    self.check(cwd, 0, self.installed if where == "installed" else cwd)
                else:
                    self.check(cwd, 1, None, reason=where)

    def test_silent_in_any_folder_and_locale(self):
        # A shell prints warnings of its own here before its script's first line runs.
        broken_locale = {"LC_ALL": "xx_YY.UTF-8", "LANG": "xx_YY.UTF-8"}
        if os.getuid() == 0:  # root reads any folder: the run is another user's
            unreadable = {"user": NOBODY}
        else:
            unreadable = {}
        one_missing = r"^no picture file pozadi\.bmp: "
        cases = [  # what, the folder's contents, how it is run, the reason (None: it runs)
            ("a deleted folder", {}, {"then": os.rmdir}, None),
            ("a deleted folder, broken locale", {}, {"then": os.rmdir, "env": broken_locale}, None),
            # Not the installed pictures in silence: the user's own may be in there.
            ("a folder it may not read", {}, {"then": lambda d: os.chmod(d, 0), **unreadable},
             r"^cannot look for obrazek\.bmp and pozadi\.bmp in the current folder \(Permission denied\)"),
            ("a folder it may search but not list", {"pictures": PICTURES},
             {"then": lambda d: os.chmod(d, 0o311), **unreadable}, None),
            ("a broken locale", {}, {"env": broken_locale}, None),
            ("a broken locale, with pictures", {"pictures": PICTURES}, {"env": broken_locale}, None),
            ("a broken locale, one picture", {"pictures": PICTURES[:1]}, {"env": broken_locale}, one_missing)]
        for name, contents, how, reason in cases:
            with self.subTest(case=name):
                cwd = self.folder(**contents)
                where = cwd if len(contents.get("pictures", ())) == 2 else self.installed
                if reason:
                    self.check(cwd, 1, None, reason=reason, **how)
                else:
                    self.check(cwd, 0, where, **how)

    def test_says_why_the_window_cannot_be_shown(self):
        # On a terminal, as a user starts it: status 1, nothing on stdout, one line on stderr
        # naming the cause, and no terminal codes, which SDL's text-mode driver would write.
        # A good run on the same terminal prints nothing.
        limits = re.escape(os.path.join(self.prefix, "share", "doc", "sprites", "limits.md"))
        no_x = {"SDL_VIDEODRIVER": None}
        page = os.path.join(self.prefix, "share", "doc", "sprites", "limits.md")
        refused = lambda name, function: rf"^{re.escape(name)} is refused by rule {rule_number(page, function)} in {limits}: "
        rle8 = (r"SDL 1\.2\.15 cannot read pozadi\.bmp \(.*\): a run-length encoded picture \(RLE8\), "
                r"which it does not read \(" + limits + rf", rule {rule_number(page, 'run_length_unfit')}\)")
        cases = [  # what, files written in place of the pictures, environment, the reason (None: it runs)
            ("a good run", {}, {}, None),
            ("a folder with one picture", {"pozadi.bmp": None}, {}, r"^no picture file pozadi\.bmp: "),
            ("a sprite of an unknown bit count", {"obrazek.bmp": bmp(bits=3)}, {},
             refused("obrazek.bmp", "bit_count_unknown") + r"a bit count other than"),
            ("a background with a 9-bit colour mask", {"pozadi.bmp": bmp(bits=16, masks=(0x1FF, 0x7E00, 0xF8000))},
             {}, refused("pozadi.bmp", "colour_mask_unfit") + r"a colour mask of more than 8 bits"),
            ("an RLE8 background too large for its encoding", {"pozadi.bmp": bmp(8, rle8=True, width=4096, height=3073)},
             {}, refused("pozadi.bmp", "run_length_unfit") + r"a run-length encoded picture .*larger than 4096 x 3072 "
             r"pixels.*: save it uncompressed \(ImageMagick: -compress none\)$"),
            ("a sprite that is not a BMP", {"obrazek.bmp": b"\x89PNG\r\n\x1a\n" + bytes(100)}, {},
             r"^obrazek\.bmp is not a BMP file"),
            # Opened without waiting for a writer, and judged by what was opened.
            ("a FIFO for the background", {"pozadi.bmp": os.mkfifo}, {},
             refused("pozadi.bmp", "not_a_regular_file") + r"a path that is not a regular file"),
            ("a folder for the background", {"pozadi.bmp": os.mkdir}, {},
             refused("pozadi.bmp", "not_a_regular_file") + r"a path that is not a regular file"),
            ("an unreadable sprite", {"obrazek.bmp": unreadable_picture}, {},
             r"^obrazek\.bmp is unreadable \(Permission denied\)"),
            ("an RLE8 background", {"pozadi.bmp": bmp(bits=8, rle8=True)}, {},
             rle8 if self.linked_sdl_version() == (1, 2, 15) else None),
            ("no DISPLAY", {}, no_x, r"^DISPLAY is not set"),
            ("no DISPLAY, x11 named", {}, {"SDL_VIDEODRIVER": "x11"}, r"^DISPLAY is not set"),
            ("a display nobody answers", {}, {**no_x, "DISPLAY": free_display()},
             r"^no X server answers on DISPLAY=:\d+:"),
            ("a display number too large", {}, {**no_x, "DISPLAY": ":999999"},
             r"^no X server answers on DISPLAY=:999999:"),
            ("a server that answers garbage", {}, {**no_x, "DISPLAY": FakeX("garbage")},
             r"^what answers on DISPLAY=:\d+ is not an X server"),
            ("a server that closes at once", {}, {**no_x, "DISPLAY": FakeX("close")},
             r"^the X server on DISPLAY=:\d+ closed the connection without a reply"),
            ("a server that refuses the user", {}, {**no_x, "DISPLAY": FakeX("refuse")},
             r"^the X server on DISPLAY=:\d+ refuses this user \(\"No protocol specified\"\): .*XAUTHORITY"),
            # localhost:N is TCP (ssh -X), not the local socket.
            ("a TCP server on localhost that refuses", {}, {"SDL_VIDEODRIVER": "x11", "DISPLAY": FakeX("refuse", tcp=True)},
             r"^the X server on DISPLAY=localhost:\d+ refuses this user"),
            # The cookie Xlib would send goes with the request: the server lets it in, and then
            # has no screen 1.
            ("the user's cookie, a screen that does not exist", {},
             {**no_x, "DISPLAY": FakeX("cookie", screen=1), "XAUTHORITY": FakeX.AUTHORITY},
             r"^DISPLAY=:\d+\.1 names screen 1, and the X server there has 1 screen"),
            ("a server that takes the connection and never answers", {}, {**no_x, "DISPLAY": FakeX("silent")},
             r"^something on DISPLAY=:\d+ accepts connections but gave no X reply within \d+ seconds"),
            ("unix:N, nobody there", {}, {**no_x, "DISPLAY": "unix" + free_display()},
             r"^SDL 1\.2\.\d+ cannot open the X display DISPLAY='unix:\d+'"),
            ("DISPLAY=:", {}, {**no_x, "DISPLAY": ":"}, r"^SDL 1\.2\.\d+ cannot open the X display DISPLAY=':'"),
            ("DISPLAY=garbage", {}, {**no_x, "DISPLAY": "garbage"},
             r"^SDL 1\.2\.\d+ cannot open the X display DISPLAY='garbage'"),
            ("DISPLAY=:abc", {}, {**no_x, "DISPLAY": ":abc"}, r"^SDL 1\.2\.\d+ cannot open the X display DISPLAY=':abc'"),
            ("DISPLAY=[::1]:N", {}, {**no_x, "DISPLAY": "[::1]" + free_display()},
             r"^SDL 1\.2\.\d+ cannot open the X display DISPLAY='\[::1\]:\d+'"),
            ("SDL_VIDEODRIVER=wayland", {}, {"SDL_VIDEODRIVER": "wayland"}, r"^SDL_VIDEODRIVER=wayland: SDL 1\.2\.\d+ "),
            # Drivers that show no window: off-screen (SDL2's), text mode (SDL 1.2.15's caca).
            ("SDL_VIDEODRIVER=offscreen", {}, {"SDL_VIDEODRIVER": "offscreen"}, r"^SDL_VIDEODRIVER=offscreen"),
            ("SDL_VIDEODRIVER=caca", {}, {"SDL_VIDEODRIVER": "caca"}, r"^SDL_VIDEODRIVER=caca"),
        ]
        for what, files, env, reason in cases:
            with self.subTest(what), contextlib.ExitStack() as servers:
                cwd = self.folder(pictures=PICTURES)
                for name, content in files.items():
                    os.remove(os.path.join(cwd, name))
                    if callable(content):
                        content(os.path.join(cwd, name))
                    elif content is not None:
                        with open(os.path.join(cwd, name), "wb") as picture:
                            picture.write(content)
                env = {key: servers.enter_context(value) if isinstance(value, FakeX) else value
                       for key, value in env.items()}
                if reason is None:
                    self.check(cwd, 0, cwd, env=env, terminal=True)
                else:
                    self.check(cwd, 1, None, reason=reason, env=env, terminal=True, **as_a_user())

    def test_takes_no_arguments(self):
        # Status 1 and one line saying how to show one's own pictures, --help too.
        for args in (["my-pictures"], ["--help"], ["obrazek.bmp", "pozadi.bmp"]):
            with self.subTest(args=args):
                self.check(self.folder(pictures=PICTURES), 1, None, args=args,
                           reason=r"^the command takes no arguments \(" + re.escape(args[0]) +
                           r" given\): .*to show your own, run it in a folder holding yours \(man 6 sprites\)")

    def test_upper_case_names_are_named(self):
        # The program opens obrazek.bmp and pozadi.bmp exactly; other letter cases get a line
        # instead of the installed pictures in silence.
        cases = [("both upper case", {"obrazek.bmp": "OBRAZEK.BMP", "pozadi.bmp": "POZADI.BMP"},
                  r"^no picture files obrazek\.bmp \(OBRAZEK\.BMP is there: .*\) and pozadi\.bmp \(POZADI\.BMP is there"),
                 ("the background's extension", {"pozadi.bmp": "pozadi.BMP"},
                  r"^no picture file pozadi\.bmp \(pozadi\.BMP is there: the program opens the name in lower case only\)")]
        for what, renames, reason in cases:
            with self.subTest(what):
                cwd = self.folder(pictures=PICTURES)
                for name, new in renames.items():
                    os.rename(os.path.join(cwd, name), os.path.join(cwd, new))
                self.check(cwd, 1, None, reason=reason)

    def test_a_picture_flipped_to_a_fifo_hangs_nothing(self):
        # The background flips between a good file and a FIFO every 2 ms while the command runs:
        # each run says rule 1 or shows the window; none hangs, none leaves a process behind.
        cwd = self.folder(pictures=PICTURES)
        good = os.path.join(self.top, "good-pozadi.bmp")
        shutil.copy(os.path.join(cwd, "pozadi.bmp"), good)
        target, swap = os.path.join(cwd, "pozadi.bmp"), os.path.join(cwd, ".swap")
        stop = threading.Event()

        def flip():
            while not stop.is_set():
                os.link(good, swap)
                os.replace(swap, target)
                time.sleep(0.002)
                os.mkfifo(swap)
                os.replace(swap, target)
                time.sleep(0.002)

        flipper = threading.Thread(target=flip)
        flipper.start()
        try:
            outcomes = [self.run_flipped(cwd) for _ in range(30)]
        finally:
            stop.set()
            flipper.join()
        self.assertEqual([o for o in outcomes if o not in ("refused", "refused by the program", "ran")], [], "runs that hung or misbehaved")

    def run_flipped(self, cwd):
        """"refused" (status 1, the not-a-regular-file rule's line), "refused by the program" (status 1 and no word: the
        command's check saw the good file, the program a FIFO), "ran" (its frames shown, then quit
        with status 0), or what went wrong."""
        status, ran_in, out, err = self.run_command(cwd)
        left = processes_in(cwd)
        if left:
            return f"left running: {left}"
        page = os.path.join(self.prefix, "share", "doc", "sprites", "limits.md")
        first = rf"sprites: pozadi\.bmp is refused by rule {rule_number(page, 'not_a_regular_file')} [^\n]*\n".encode()
        if (status, ran_in, out) == (1, None, b"") and re.fullmatch(first, err):
            return "refused"
        if (status, ran_in, out, err) == (0, cwd, b"", b""):
            return "ran"
        if (status, ran_in, out, err) == (1, None, b"", b""):
            return "refused by the program"  # a FIFO again after the command's check: its own rule
        return f"status {status}, ran in {ran_in}, {out!r}, {err!r}"

    def test_no_probe_outlives_the_command(self):
        # The command asks SDL about a DISPLAY only SDL reads in a child, which waits here on a
        # server that never answers: the command killed, or quit by a signal (status 0), the
        # child goes with it.
        for sig in (signal.SIGKILL, signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name), FakeX("silent") as display:
                cwd = self.folder(pictures=PICTURES)
                settings = {"PATH": "/usr/bin:/bin", "HOME": self.top, "LANG": "C.UTF-8", "DISPLAY": "unix/" + display,
                            "SDL_AUDIODRIVER": "dummy"}
                proc = subprocess.Popen([self.command], cwd=cwd, env=settings, stdin=subprocess.DEVNULL,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                deadline = time.monotonic() + 10
                while not processes_in(cwd, but=proc.pid) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertTrue(processes_in(cwd, but=proc.pid), "no probe started")
                proc.send_signal(sig)
                self.assertEqual(proc.wait(1), -sig if sig == signal.SIGKILL else 0)
                self.assertEqual(proc.communicate(), (b"", b""))
                deadline = time.monotonic() + 1
                while processes_in(cwd) and time.monotonic() < deadline:
                    time.sleep(0.01)
                self.assertEqual(processes_in(cwd), [], "a probe outlived the command")

    def linked_sdl_version(self):
        """(major, minor, patch) of the SDL 1.2 library the installed command loads."""
        ldd = subprocess.run(["ldd", self.command], capture_output=True, text=True, check=True).stdout
        library = ctypes.CDLL(re.search(r"libSDL-1\.2\.so\.0 => (\S+)", ldd).group(1))
        library.SDL_Linked_Version.restype = ctypes.POINTER(ctypes.c_uint8 * 3)
        return tuple(library.SDL_Linked_Version().contents)

    def test_no_installed_pictures(self):
        # The installed folder removed (and put back: the other cases need it), nothing in the
        # current one.
        saved = self.installed + ".saved"
        os.rename(self.installed, saved)
        try:
            self.check(self.folder(), 1, None,
                       reason=r"^neither picture is here, nor the folder they are installed in, " +
                       re.escape(self.installed) + ": ")
        finally:
            os.rename(saved, self.installed)

    def test_installed_pages_stand_on_their_own(self):
        # The pages in the doc folder, the one the command names among them: each link leads to
        # an installed page (and a heading in it), and no page asks for a source checkout.
        docs = os.path.join(self.prefix, "share", "doc", "sprites")
        self.assertEqual(sorted(os.listdir(docs)), ["README.md", "limits.md"])
        for page in sorted(os.listdir(docs)):
            with open(os.path.join(docs, page), encoding="utf-8") as f:
                text = f.read()
            with self.subTest(page=page):
                for target in re.findall(r"\]\(([^)\s]+)\)", text):
                    name, _, anchor = target.partition("#")
                    linked = os.path.join(docs, name) if name else os.path.join(docs, page)
                    self.assertTrue(os.path.isfile(linked), f"a link to nothing: {target}")
                    if anchor:
                        with open(linked, encoding="utf-8") as f:
                            self.assertIn(anchor, [heading_anchor(line) for line in f if line.startswith("#")],
                                          f"no heading for {target}")
                commands = re.findall(r"(?:bash tools/|python3 bench/|build/|ctest |cmake )[^`\n]*", text)
                self.assertEqual(commands, [], "commands of a source checkout")


def heading_anchor(line):
    """The anchor a Markdown renderer gives a heading line ("## Own pictures" -> own-pictures)."""
    words = re.sub(r"[^\w\- ]", "", line.lstrip("#").strip().lower())
    return words.replace(" ", "-")


def bmp(bits, masks=None, rle8=False, width=2, height=2):
    """A BMP file with a 40-byte info header: unencoded rows, or with masks the BI_BITFIELDS
    colour masks, or rle8 run-length encoded rows (each row one run of colour 1, or for a
    picture wider than a run an end-of-bitmap code alone)."""
    palette = bytes(4 * 2**bits) if bits <= 8 else b""
    if rle8:
        runs = bytes([width, 1, 0, 0]) * height if width < 256 else b""
        compression, pixels = 1, runs + bytes([0, 1])
    else:
        compression, pixels = (3 if masks else 0), bytes((width * bits + 31) // 32 * 4 * height)
    extra = struct.pack("<3I", *masks) if masks else b""
    offset = 14 + 40 + len(extra) + len(palette)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, bits, compression, len(pixels), 2835, 2835, 0, 0)
    return struct.pack("<2sIHHI", b"BM", offset + len(pixels), 0, 0, offset) + info + extra + palette + pixels


def unreadable_picture(path):
    """A copy of the sprite that nobody may read (mode 000)."""
    with open(path, "wb") as picture:
        picture.write(bmp(bits=24))
    os.chmod(path, 0)


def as_a_user():
    """Root reads any file: a case of an unreadable picture runs as another user."""
    return {"user": NOBODY} if os.getuid() == 0 else {}


def processes_in(folder, but=None):
    """The processes (other than pid but) whose working folder is folder."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit() and int(entry) != but:
            try:
                if os.readlink(f"/proc/{entry}/cwd") == folder:
                    found.append(int(entry))
            except OSError:
                pass
    return found


class FakeX:
    """Something listening where an X display is reached, on loopback only: the local socket of
    a free display number (or TCP on 127.0.0.1, port 6000 + N, for localhost:N), answering the
    connection set-up as how says: "garbage", "close" at once, "refuse" the user, "silent"
    (takes the connection, never answers), or "cookie": a server of one screen that lets in only
    the request carrying the cookie in AUTHORITY. Entered, it is the value of DISPLAY."""

    AUTHORITY = None  # set on first use: an Xauthority file holding COOKIE for every display
    COOKIE = bytes(range(16))

    def __init__(self, how, tcp=False, screen=None):
        self.how, self.tcp, self.screen = how, tcp, screen
        self.stop = threading.Event()

    def __enter__(self):
        number = int(free_display()[1:])
        if self.tcp:
            self.listener = socket.create_server(("127.0.0.1", 6000 + number))
            display = f"localhost:{number}"
        else:
            self.listener = socket.socket(socket.AF_UNIX)
            self.listener.bind(f"\0/tmp/.X11-unix/X{number}")
            self.listener.listen(8)
            display = f":{number}"
        self.listener.settimeout(0.1)
        self.held = []
        self.thread = threading.Thread(target=self.serve)
        self.thread.start()
        return display if self.screen is None else f"{display}.{self.screen}"

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        for connection in self.held:
            connection.close()
        self.listener.close()

    def serve(self):
        while not self.stop.is_set():
            try:
                connection, _ = self.listener.accept()
            except socket.timeout:
                continue
            connection.settimeout(2)
            self.held.append(connection)
            if self.how == "silent":
                continue
            if self.how != "close":
                request = connection.recv(4096)
                connection.sendall(self.reply(request))
            connection.close()
            self.held.remove(connection)

    def reply(self, request):
        if self.how == "garbage":
            return b"HTTP/1.1 400 Bad Request\r\n\r\n"
        name_length, data_length = struct.unpack_from("<HH", request, 6)
        data_at = 12 + (name_length + 3) // 4 * 4
        if self.how == "cookie" and request[data_at:data_at + data_length] == self.COOKIE:
            # Success: a reply head, then the fields up to the number of screens (1).
            return struct.pack("<BBHHH", 1, 0, 11, 0, 8) + bytes(20) + bytes([1, 0]) + bytes(32 - 30)
        reason = b"No protocol specified\n"
        return struct.pack("<BBHHH", 0, len(reason), 11, 0, (len(reason) + 3) // 4) + reason.ljust(24, b"\0")

    @classmethod
    def authority(cls, folder):
        """Writes the Xauthority file: one entry for any address and display (FamilyWild)."""
        def counted(data):
            return struct.pack(">H", len(data)) + data
        path = os.path.join(folder, "Xauthority")
        with open(path, "wb") as f:
            f.write(struct.pack(">H", 65535) + counted(b"") + counted(b"") + counted(b"MIT-MAGIC-COOKIE-1") +
                    counted(cls.COOKIE))
        os.chmod(path, 0o644)  # read by the unreadable cases' other user too
        return path


def free_display():
    """A display number no X server listens on, by file, abstract socket or TCP port."""
    for number in random.sample(range(1900, 2900), 1000):
        if os.path.exists(f"/tmp/.X11-unix/X{number}"):
            continue
        try:
            with socket.socket(socket.AF_UNIX) as probe:
                probe.bind(f"\0/tmp/.X11-unix/X{number}")
            with socket.create_server(("127.0.0.1", 6000 + number)):
                pass
        except OSError:
            continue
        return f":{number}"
    raise RuntimeError("no free display number")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the project's top folder")
    parser.add_argument("--shim", required=True, help="the trace shim (tests/helpers)")
    parser.add_argument("--cxx", help="the C++ compiler the build uses")
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--user-mode-emulation", action="store_true",
                        help="the programs run under qemu-user (slower; the process is the emulator's)")
    args, rest = parser.parse_known_args()
    # The copy of the shim another user can read, under a path LD_PRELOAD takes whole.
    args.source, args.shim = os.path.abspath(args.source), preloadable(args.shim)
    vars(CONFIG).update(vars(args))
    return 0 if unittest.main(argv=[sys.argv[0], *rest], exit=False).result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
