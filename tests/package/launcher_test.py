#!/usr/bin/env python3
"""The sprites command as installed: the project configured for a prefix of its own (with
spaces in its path), built and installed by its own install step, then run in folders with
neither picture, either one, both, a dangling link for each, one whose name has spaces, one
deleted, one it may not read, and under a locale that is not installed.

    python3 tests/package/launcher_test.py --source . --shim build/tests/helpers/trace_shim.so \\
        [--cxx c++] [-v]

The program runs on SDL's dummy video driver; the preloaded trace shim says when its frame
loop has started, /proc says the folder it runs in, and SIGTERM (a quit request to SDL) ends
it with status 0. Nothing may be printed, by the command or by anything it starts.
"""

import argparse
import os
import shutil
import signal
import subprocess
import sys
import tempfile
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

    def run_command(self, cwd, env=None, then=None, user=None):
        """(status, the folder the program ran in or None, stdout, stderr) of the command run in
        cwd; then(cwd) runs in the started process before the command does (to delete or lock
        its folder), and then it takes the user id user, if given."""
        type(self).runs += 1
        log = os.path.join(self.logs, f"captions-{self.runs}.log")
        shim_log = os.path.join(self.logs, f"shim-{self.runs}.log")
        settings = {"PATH": "/usr/bin:/bin", "HOME": self.top, "PWD": cwd, "LANG": "C.UTF-8",
                    "SDL_VIDEODRIVER": "dummy", "SDL_AUDIODRIVER": "dummy",
                    "LD_PRELOAD": CONFIG.shim, "SPRITES_SHIM_LOG": shim_log, "SPRITES_CAPTION_LOG": log,
                    **(env or {})}

        def before():
            os.chdir(cwd)
            if then:
                then(cwd)
            if user is not None:
                os.setgid(user)
                os.setuid(user)

        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            proc = subprocess.Popen([self.command], env=settings, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                    preexec_fn=before)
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
            out.seek(0)
            err.seek(0)
            return status, ran_in, out.read(), err.read()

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

    def check(self, cwd, status, ran_in, **how):
        got = self.run_command(cwd, **how)
        self.assertEqual(got, (status, ran_in, b"", b""), "(status, folder the program ran in, stdout, stderr)")

    def test_the_folder_the_program_runs_in(self):
        # Either picture's name in the current folder, even as a dangling link, keeps the
        # program there (where one missing ends it with status 1); with neither it runs where
        # the pictures were installed.
        sprite, background = PICTURES
        cases = [("neither picture", {}, "installed"),
                 ("both pictures", {"pictures": PICTURES}, "here"),
                 ("only the sprite", {"pictures": (sprite,)}, None),
                 ("only the background", {"pictures": (background,)}, None),
                 ("the sprite a dangling link", {"dangling": (sprite,)}, None),
                 ("the background a dangling link", {"dangling": (background,)}, None),
                 ("both dangling links", {"dangling": PICTURES}, None),
                 ("the sprite, the background a dangling link", {"pictures": (sprite,), "dangling": (background,)},
                  None),
                 ("both pictures, in a folder whose name has spaces",
                  {"name": "my own  pictures", "pictures": PICTURES}, "here"),
                 ("neither picture, in a folder whose name has spaces", {"name": "no pictures here"}, "installed")]
        for name, contents, where in cases:
            with self.subTest(case=name):
                cwd = self.folder(**contents)
                ran_in = {"installed": self.installed, "here": cwd, None: None}[where]
                self.check(cwd, 0 if where else 1, ran_in)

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
                status = 1 if len(contents.get("pictures", ())) == 1 else 0
                self.check(cwd, status, where if status == 0 else None, **how)

    def test_no_installed_pictures_fails_silently(self):
        # The installed folder removed (last: the other cases need it), nothing in the current.
        saved = self.installed + ".saved"
        os.rename(self.installed, saved)
        try:
            self.check(self.folder(), 1, None)
        finally:
            os.rename(saved, self.installed)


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
