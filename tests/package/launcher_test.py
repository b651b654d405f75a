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
import ctypes
import fcntl
import os
import pty
import re
import shutil
import signal
import subprocess
import sys
import struct
import tempfile
import termios
import time
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # the harness: tests/harness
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

    def run_command(self, cwd, env=None, then=None, user=None, terminal=False):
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
            proc = subprocess.Popen([self.command], env=settings, stdin=follower if terminal else subprocess.DEVNULL,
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
                return os.readlink(f"/proc/{proc.pid}/cwd")
            time.sleep(0.02)
        self.assertIsNotNone(proc.poll(), "the program neither showed a frame nor ended in time")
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
        cases = [("a deleted folder", {}, {"then": os.rmdir}),
                 ("a deleted folder, broken locale", {}, {"then": os.rmdir, "env": broken_locale}),
                 ("a folder it may not read", {}, {"then": lambda d: os.chmod(d, 0), **unreadable}),
                 ("a broken locale", {}, {"env": broken_locale}),
                 ("a broken locale, with pictures", {"pictures": PICTURES}, {"env": broken_locale}),
                 ("a broken locale, one picture", {"pictures": PICTURES[:1]}, {"env": broken_locale})]
        for name, contents, how in cases:
            with self.subTest(case=name):
                cwd = self.folder(**contents)
                where = cwd if len(contents.get("pictures", ())) == 2 else self.installed
                if len(contents.get("pictures", ())) == 1:
                    self.check(cwd, 1, None, reason=r"^no picture file pozadi\.bmp: ", **how)
                else:
                    self.check(cwd, 0, where, **how)

    def test_says_why_the_window_cannot_be_shown(self):
        # On a terminal, as a user starts it: status 1, nothing on stdout, one line on stderr
        # naming the cause, and no terminal codes, which SDL's text-mode driver would write.
        # A good run on the same terminal prints nothing.
        limits = re.escape(os.path.join(self.prefix, "share", "doc", "sprites", "limits.md"))
        no_x = {"SDL_VIDEODRIVER": None}
        page = os.path.join(self.prefix, "share", "doc", "sprites", "limits.md")
        refused = lambda name, function: rf"^{re.escape(name)} is refused by rule {rule(page, function)} in {limits}: "
        rle8 = (r"SDL 1\.2\.15 cannot read pozadi\.bmp \(.*\): a run-length encoded picture \(RLE8\), "
                r"which it does not read \(" + limits + rf", rule {rule(page, 'run_length_unfit')}\)")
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
            ("an RLE8 background", {"pozadi.bmp": bmp(bits=8, rle8=True)}, {},
             rle8 if self.linked_sdl_version() == (1, 2, 15) else None),
            ("no DISPLAY", {}, no_x, r"^DISPLAY is not set"),
            ("no DISPLAY, x11 named", {}, {"SDL_VIDEODRIVER": "x11"}, r"^DISPLAY is not set"),
            ("a display nobody answers", {}, {**no_x, "DISPLAY": free_display()},
             r"^no X server answers on DISPLAY=:\d+:"),
            ("SDL_VIDEODRIVER=wayland", {}, {"SDL_VIDEODRIVER": "wayland"}, r"^SDL_VIDEODRIVER=wayland: SDL 1\.2\.\d+ "),
        ]
        for what, files, env, reason in cases:
            with self.subTest(what):
                cwd = self.folder(pictures=PICTURES)
                for name, content in files.items():
                    os.remove(os.path.join(cwd, name))
                    if content is not None:
                        with open(os.path.join(cwd, name), "wb") as picture:
                            picture.write(content)
                if reason is None:
                    self.check(cwd, 0, cwd, env=env, terminal=True)
                else:
                    self.check(cwd, 1, None, reason=reason, env=env, terminal=True)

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


def rule(page, function):
    """The number the limits page gives the rule the function of that name applies."""
    number = None
    with open(page) as text:
        for line in text:
            item = re.match(r"(\d+)\. ", line)
            number = int(item.group(1)) if item else number
            if f"`{function}`" in line:
                return number
    raise AssertionError(f"{page} names no rule applied by {function}")


def free_display():
    """A display number no X server listens on."""
    for number in range(1999, 1900, -1):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}"):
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
