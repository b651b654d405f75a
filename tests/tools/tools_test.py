#!/usr/bin/env python3
"""tools/run.sh and bench/measure_fps.py as a newcomer meets them, from folders whose paths
hold spaces and non-ASCII letters.

    python3 tests/tools/tools_test.py --source CHECKOUT --program build/sprites \\
        --probe build/tests/helpers/x11_probe [-v] [-k RunScript]

run.sh runs in a copy of the checkout (so a picture can be taken away) with its own build
folder (its build/, the run preset's), on a terminal (a pseudo-terminal, TERM=xterm, where SDL's text-mode
fallback would write its codes): without a display (with and without SDL_VIDEODRIVER=x11),
with a display nobody serves, without a picture or both, with a picture it refuses (naming the
file and the rule) and with a video driver SDL does not know, it must end with status 1, say
one line of reason and leave no process behind; with the program killed while it runs, with
the program's status (128 + the signal) and one line. measure_fps.py runs from a copy
without a build, with a build but no probe, and with both, on an SDL library in a folder whose
name has a space: a one-line message and status 2, or a figure and that very library, with the
display and the commit of the copy (an unpacked archive inside another checkout). Its settling
rule, its status after a program that fails, the SDL version under each name a library's file
has, and the commit it finds in each kind of tree, with and without the git command and where
git fails, are tried on their own.
"""

import argparse
import os
import pty
import re
import select
import shutil
import signal
import stat
import subprocess
import sys
import tempfile
import threading
import time
import unittest
from pathlib import Path
from unittest import mock

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))  # tests/harness
from harness.pictures import rule_number  # noqa: E402
from harness.screen_checks import run_tests  # noqa: E402
from harness.xserver import XServer  # noqa: E402

CONFIG = argparse.Namespace(source=None, program=None, probe=None)
ODD_NAME = "můj adresář"  # a space and non-ASCII letters
SKIPPED = shutil.ignore_patterns("build*", "dist", "out", ".git", "__pycache__")
ARCHIVE_COMMIT = "0123456789abcdef0123456789abcdef01234567"
# git as the tests run it to make checkouts: whatever the user's own settings (signing, hooks).
GIT = {**os.environ, "GIT_CONFIG_GLOBAL": os.devnull, "GIT_CONFIG_NOSYSTEM": "1", "GIT_AUTHOR_NAME": "t",
       "GIT_AUTHOR_EMAIL": "t@t", "GIT_COMMITTER_NAME": "t", "GIT_COMMITTER_EMAIL": "t@t"}
# A stand-in for the program whose status measure_fps.py must pass on: a 640 x 480 window titled
# with a frame rate, like the program's, that ends with status 1 when a key is released.
FAILING_PROGRAM = """#!{python}
import ctypes, sys, time
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XCreateSimpleWindow.restype = ctypes.c_ulong
x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + [ctypes.c_ulong] * 2
for name, args in (("XSelectInput", [ctypes.c_ulong, ctypes.c_long]), ("XMapWindow", [ctypes.c_ulong]),
                   ("XStoreName", [ctypes.c_ulong, ctypes.c_char_p]), ("XFlush", []), ("XPending", []),
                   ("XNextEvent", [ctypes.c_char_p])):
    getattr(x, name).argtypes = [ctypes.c_void_p] + args
display = x.XOpenDisplay(None)
window = x.XCreateSimpleWindow(display, x.XDefaultRootWindow(display), 0, 0, 640, 480, 0, 0, 0)
x.XSelectInput(display, window, 2)  # KeyReleaseMask
x.XMapWindow(display, window)
event = ctypes.create_string_buffer(192)
while True:
    x.XStoreName(display, window, b"500")
    x.XFlush(display)
    while x.XPending(display):
        x.XNextEvent(display, event)
        if event.raw[0] == 3:  # KeyRelease
            sys.exit(1)
    time.sleep(0.1)
"""


def on_terminal(command, env, cwd, timeout, during=None):
    """Runs command with a pseudo-terminal as its stdin, stdout and stderr, and during(process),
    if given, in a thread beside it; (status, output bytes, whether any process of its session
    was left running)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen(command, cwd=cwd, env=env, stdin=follower, stdout=follower, stderr=follower,
                            start_new_session=True)
    os.close(follower)
    if during:
        threading.Thread(target=during, args=(proc,), daemon=True).start()
    output = b""
    deadline = time.monotonic() + timeout
    try:
        while time.monotonic() < deadline:
            if not select.select([leader], [], [], 0.2)[0]:
                if proc.poll() is not None:
                    break
                continue
            try:
                chunk = os.read(leader, 4096)
            except OSError:  # the terminal's last writer has gone
                break
            if not chunk:
                break
            output += chunk
        status = proc.wait(max(1.0, deadline - time.monotonic()))
    except subprocess.TimeoutExpired:
        status = None
    finally:
        os.close(leader)
    time.sleep(0.2)
    try:
        os.killpg(proc.pid, 0)
        left = True
        os.killpg(proc.pid, signal.SIGKILL)
    except ProcessLookupError:
        left = False
    return status, output, left


def writable(top):
    """Lets this user write every file and folder under top, as copied (with their modes) from
    a checkout that may be read-only to it."""
    for folder, _, files in os.walk(top):
        for path in (folder, *(os.path.join(folder, f) for f in files)):
            if not os.path.islink(path):
                os.chmod(path, os.stat(path).st_mode | stat.S_IWUSR)


def free_display():
    """A display number no X server listens on."""
    for number in range(1999, 1900, -1):
        if not os.path.exists(f"/tmp/.X11-unix/X{number}"):
            return f":{number}"
    raise RuntimeError("no free display number")


class RunScript(unittest.TestCase):
    """tools/run.sh's failures: status 1 (or the program's, killed), one line of reason, no
    escape codes, nothing left."""

    @classmethod
    def setUpClass(cls):
        cls.temp = tempfile.TemporaryDirectory(prefix="run_sh_")
        cls.top = os.path.join(cls.temp.name, ODD_NAME, "sprites")
        shutil.copytree(CONFIG.source, cls.top, ignore=SKIPPED, symlinks=True)
        writable(cls.top)  # the cases change data/, wherever the checkout was read-only
        cls.build = os.path.join(cls.top, "build")  # the run preset's folder
        cls.x = XServer()
        cls.x.start()

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()
        cls.temp.cleanup()

    def run_sh(self, env, during=None):
        full = self.x.env({"TERM": "xterm", **env})
        # The first run builds the program.
        return on_terminal(["bash", os.path.join(self.top, "tools", "run.sh")], full, self.top, timeout=300,
                           during=during)

    def kill_program(self, number, run_sh):
        """Sends signal number to the program run_sh started, as soon as it runs (never to
        run.sh or its subshell before the program replaces it); gives up when run_sh ends."""
        program = os.path.realpath(os.path.join(self.build, "sprites"))
        while run_sh.poll() is None:
            for pid in filter(str.isdigit, os.listdir("/proc")):
                try:
                    if os.readlink(f"/proc/{pid}/exe") == program:
                        os.kill(int(pid), number)
                        return
                except OSError:  # gone, or another user's
                    pass
            time.sleep(0.1)

    def test_failures_end_with_status_1_and_one_line_of_reason(self):
        data = os.path.join(self.top, "data")
        limits = os.path.join(CONFIG.source, "docs", "limits.md")
        cases = [  # what, environment, pictures in data/ replaced ({name: bytes, None or a maker}), the reason
            ("no DISPLAY", {"DISPLAY": None}, {}, r"DISPLAY is not set"),
            # x11 named is the same display to check, not another driver's failure.
            ("no DISPLAY, x11 named", {"DISPLAY": None, "SDL_VIDEODRIVER": "x11"}, {}, r"DISPLAY is not set"),
            ("a display nobody serves", {"DISPLAY": free_display()}, {}, r"no X server answers on DISPLAY=:\d+"),
            ("a picture missing", {}, {"pozadi.bmp": None}, r"no picture file data/pozadi\.bmp: "),
            ("both pictures missing", {}, {"obrazek.bmp": None, "pozadi.bmp": None},
             r"no picture files data/obrazek\.bmp and data/pozadi\.bmp: "),
            # 62 bytes of a 40-byte header that says 0 bits a pixel.
            ("a picture refused", {}, {"pozadi.bmp": b"BM" + bytes(60)},
             rf"data/pozadi\.bmp is refused by rule {rule_number(limits, 'bit_count_unknown')} in docs/limits\.md: \S"),
            # Named with its folder, as run.sh's user finds it.
            ("a picture not a BMP", {}, {"obrazek.bmp": b"GIF89a" + bytes(60)}, r"data/obrazek\.bmp is not a BMP file"),
            # Rule 1 before anything reads the file: a FIFO would wait for a writer for ever.
            ("a FIFO for a picture", {}, {"pozadi.bmp": os.mkfifo},
             rf"data/pozadi\.bmp is refused by rule {rule_number(limits, 'not_a_regular_file')} in docs/limits\.md: "
             r"a path that is not a regular file"),
            ("a folder for a picture", {}, {"pozadi.bmp": os.mkdir},
             rf"data/pozadi\.bmp is refused by rule {rule_number(limits, 'not_a_regular_file')} in docs/limits\.md: "
             r"a path that is not a regular file"),
            ("an unknown video driver", {"SDL_VIDEODRIVER": "nonsense"}, {}, r"SDL_VIDEODRIVER=nonsense"),
            # SDL 1.2.15's text-mode driver writes a terminal's codes, and the program refuses it.
            ("a text-mode video driver", {"SDL_VIDEODRIVER": "caca"}, {}, r"SDL_VIDEODRIVER=caca"),
            # The program killed while it runs: run.sh's status is the program's, 128 + the signal
            # as a shell gives it, not the 1 of a failure.
            ("the program killed", {}, {}, r"sprites ended with status 137\b", signal.SIGKILL),
        ]
        for what, env, changes, reason, *killed in cases:
            with self.subTest(what):
                saved = os.path.join(self.temp.name, "saved")
                os.makedirs(saved, exist_ok=True)
                for name, content in changes.items():
                    shutil.move(os.path.join(data, name), os.path.join(saved, name))
                    if callable(content):
                        content(os.path.join(data, name))
                    elif content is not None:
                        with open(os.path.join(data, name), "wb") as picture:
                            picture.write(content)
                try:
                    status, output, left = self.run_sh(env, killed and (lambda run_sh: self.kill_program(killed[0], run_sh)))
                finally:
                    for name, content in changes.items():
                        if content is os.mkdir:
                            os.rmdir(os.path.join(data, name))
                        shutil.move(os.path.join(saved, name), os.path.join(data, name))
                self.assertEqual(status, 128 + killed[0] if killed else 1, output)
                self.assertNotIn(b"\x1b", output, "escape codes on the terminal")
                self.assertFalse(left, "a process of the run was left running")
                lines = [line for line in output.decode(errors="replace").splitlines()
                         if line.strip() and not line.startswith("run.sh: building ")]
                self.assertEqual(len(lines), 1, output)
                self.assertRegex(lines[0], r"^run\.sh: .*" + reason)


class MeasureFps(unittest.TestCase):
    """bench/measure_fps.py: what to run first, in one line; or a figure and its library."""

    def test_drops_the_readings_before_the_run_settles(self):
        sys.path.insert(0, os.path.join(CONFIG.source, "bench"))
        from measure_fps import settled
        steady = [2000, 2100, 1900, 2050, 1980, 2010, 1500, 2020]
        cases = [  # readings, readings kept, dropped and kept
            ([900, *steady], 6, [900], steady[:6]),
            # The start-up reading is dropped even when it is as fast as the rest.
            ([2000, *steady], 6, [2000], steady[:6]),
            # Wine's start: three readings at about twice the rest.
            ([3900, 4100, 4000, 4050, *steady], 6, [3900, 4100, 4000, 4050], steady[:6]),
            # Never settling: the last readings are kept all the same.
            ([9000, 8000, 3000, 1000], 2, [9000, 8000], [3000, 1000]),
            ([1234], 1, [1234], []),
        ]
        for rates, kept, dropped, left in cases:
            with self.subTest(rates=rates):
                self.assertEqual(settled(rates, kept), (dropped, left))

    def test_names_what_is_missing_then_measures(self):
        with tempfile.TemporaryDirectory(prefix="measure_fps_") as temp:
            top = os.path.join(temp, ODD_NAME)
            for part in ("bench", os.path.join("tests", "harness"), "data"):
                shutil.copytree(os.path.join(CONFIG.source, part), os.path.join(top, part), ignore=SKIPPED)
            # The SDL library the program runs on, copied into a folder named like the rest.
            libraries = os.path.join(top, "SDL knihovna")
            os.makedirs(libraries)
            library = os.path.join(libraries, "libSDL-1.2.so.0")
            shutil.copy(self.linked_sdl(), library)
            # The copy as an unpacked source archive, unpacked inside a checkout of something else.
            with open(os.path.join(top, "COMMIT"), "w", encoding="utf-8") as record:
                record.write(f"commit {ARCHIVE_COMMIT}\n")
            if shutil.which("git"):
                subprocess.run(["git", "init", "-q", temp], env=GIT, check=True)
                subprocess.run(["git", "-C", temp, "commit", "-q", "--allow-empty", "-m", "elsewhere"], env=GIT, check=True)
            command = [sys.executable, os.path.join(top, "bench", "measure_fps.py"), "--seconds", "2", "--settle", "1"]
            env = {**os.environ, "LD_LIBRARY_PATH": libraries, "SDL_AUDIODRIVER": "dummy"}
            steps = [  # the file put in place before the run, what it must say
                (None, r"no build/sprites: run 'bash tools/run\.sh'"),
                (("build/sprites", CONFIG.program), r"no build/tests/helpers/x11_probe\b.*run 'bash tools/test\.sh'"),
                (("build/tests/helpers/x11_probe", CONFIG.probe), None),
            ]
            for put, message in steps:
                if put:
                    os.makedirs(os.path.dirname(os.path.join(top, put[0])), exist_ok=True)
                    shutil.copy(put[1], os.path.join(top, put[0]))
                with self.subTest(put=put and put[0]):
                    done = subprocess.run(command, cwd=temp, env=env, capture_output=True, text=True, timeout=120)
                    if message:
                        self.assertEqual(done.returncode, 2, done)
                        self.assertEqual(done.stdout, "")
                        self.assertRegex(done.stderr, r"\Ameasure_fps\.py: " + message + r".*\n\Z")
                    else:
                        self.assertEqual(done.returncode, 0, done)
                        self.assertRegex(done.stdout, r"\nbuild/sprites: median [1-9]\d* fps")
                        self.assertRegex(done.stdout, rf"\Adate [^\n]*; commit {ARCHIVE_COMMIT[:7]}; machine ")
                        self.assertRegex(done.stdout, r"\ndisplay :\d+: Xvfb \(/\S*Xvfb, process \d+\), .*release \d+")
                        self.assertRegex(done.stdout, r"\n  SDL: SDL 1\.2\.\d+, not from a package dpkg knows "
                                         r"\(libSDL-1\.2\.so\.0\)(; |\n)")
                        # The compat library maps SDL2 beside it, named after it.
                        self.assertRegex(done.stdout, r"\n  library: " + re.escape(os.path.realpath(library)) + r"(, |\n)")

    def test_sdl_version_whatever_the_library_file_is_called(self):
        # The names an SDL 1.2 library's file has: the soname's own, SDL 1.2.15's file, and the
        # compat library's, named for its release (Debian 12's 1.2.60, Debian 13's 1.2.68).
        sys.path.insert(0, os.path.join(CONFIG.source, "bench"))
        from measure_fps import sdl_packages
        with tempfile.TemporaryDirectory(prefix="measure_fps_") as temp:
            for name in ("libSDL-1.2.so.0", "libSDL-1.2.so.0.11.4", "libSDL-1.2.so.1.2.60", "libSDL-1.2.so.1.2.68"):
                with self.subTest(name):
                    library = os.path.join(temp, name, name)
                    os.makedirs(os.path.dirname(library))
                    shutil.copy(self.linked_sdl(), library)
                    self.assertRegex(sdl_packages([library]),
                                     r"\ASDL 1\.2\.\d+, not from a package dpkg knows \(" + re.escape(name) + r"\)\Z")

    def test_exit_status_of_a_program_that_fails(self):
        with tempfile.TemporaryDirectory(prefix="measure_fps_") as temp:
            program = os.path.join(temp, ODD_NAME, "fails")
            os.makedirs(os.path.dirname(program))
            with open(program, "w", encoding="utf-8") as script:
                script.write(FAILING_PROGRAM.format(python=sys.executable))
            os.chmod(program, 0o755)
            command = [sys.executable, os.path.join(CONFIG.source, "bench", "measure_fps.py"), program,
                       "--seconds", "2", "--settle", "1", "--probe", CONFIG.probe, "--data", temp]
            done = subprocess.run(command, cwd=temp, capture_output=True, text=True, timeout=120)
        self.assertRegex(done.stdout, "\n" + re.escape(program) + r": median 500 fps.*\n(  .*\n)*  exit status: 1\n", done)
        self.assertEqual(done.returncode, 1, done)

    def test_commit_line(self):
        # In a checkout, git's commit (or, without the git command or where git fails, .git's
        # own files say it: a branch's file, packed-refs, a detached HEAD, a worktree's own
        # HEAD); in an unpacked source archive, its COMMIT file's, even where it was unpacked
        # inside another checkout.
        git = shutil.which("git")
        if not git:
            self.skipTest("no git command to make the checkouts with")
        sys.path.insert(0, os.path.join(CONFIG.source, "bench"))
        from measure_fps import source_commit

        def run_git(*args):
            return subprocess.run([git, "-C", *args], env=GIT, capture_output=True, text=True, check=True).stdout.strip()

        with tempfile.TemporaryDirectory(prefix="measure_fps_") as temp:
            top = Path(temp)
            trees = {}
            for name in ("loose", "packed", "detached", "no objects", "a newer format"):
                run_git(str(top), "init", "-q", name)
                run_git(str(top / name), "commit", "-q", "--allow-empty", "-m", name)
                trees[name] = run_git(str(top / name), "rev-parse", "HEAD")
            run_git(str(top / "packed"), "pack-refs", "--all")
            run_git(str(top / "detached"), "checkout", "-q", "--detach")
            # Two checkouts git fails in, printing nothing: "not a git repository", and "Expected
            # git repo version <= 1" (a format newer than this git's); .git's own files still say.
            shutil.rmtree(top / "no objects" / ".git" / "objects")
            run_git(str(top / "a newer format"), "config", "core.repositoryformatversion", "2")
            run_git(str(top / "loose"), "worktree", "add", "-q", "-b", "other", str(top / ODD_NAME))
            run_git(str(top / ODD_NAME), "commit", "-q", "--allow-empty", "-m", "in the worktree")
            trees[ODD_NAME] = run_git(str(top / ODD_NAME), "rev-parse", "HEAD")
            for archive in (top / "loose" / "sprites-1.0.0", top / "sprites-1.0.0"):
                archive.mkdir()
                (archive / "COMMIT").write_text(f"# The commit\ncommit {ARCHIVE_COMMIT}\ntime 1\n", encoding="utf-8")
            cases = [  # the tree, the commit its line must name
                *((top / name, commit[:7]) for name, commit in trees.items()),
                (top / "loose" / "sprites-1.0.0", ARCHIVE_COMMIT[:7]),  # inside another checkout
                (top / "sprites-1.0.0", ARCHIVE_COMMIT[:7]),
                (top / "loose" / ".git", ""),  # neither a checkout's top nor an archive
            ]
            no_git = top / "no git here"
            no_git.mkdir()
            for tree, commit in cases:
                for path in (os.environ.get("PATH", ""), str(no_git)):
                    with self.subTest(tree=tree.name, git=path != str(no_git)), mock.patch.dict(os.environ, {"PATH": path}):
                        self.assertEqual(source_commit(tree), commit)

    @staticmethod
    def linked_sdl():
        """The real file of the SDL 1.2 library the program loads here."""
        ldd = subprocess.run(["ldd", CONFIG.program], capture_output=True, text=True, check=True).stdout
        return os.path.realpath(re.search(r"libSDL-1\.2\.so\.0 => (\S+)", ldd).group(1))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--source", required=True, help="the checkout")
    parser.add_argument("--program", required=True, help="a built program, for measure_fps.py's copy")
    parser.add_argument("--probe", required=True, help="the x11_probe helper, for measure_fps.py's copy")
    args, rest = parser.parse_known_args()
    vars(CONFIG).update({key: os.path.abspath(value) for key, value in vars(args).items()})
    return run_tests([sys.argv[0], *rest])


if __name__ == "__main__":
    sys.exit(main())
