"""The program under test, on an X server, watched from the outside.

Program runs it in its own process group with its output kept in files, finds its window,
sends it input and close requests, and reads its title and pixels. Finding the window, reading
pixels and sending a close request need the small Xlib helper (x11_probe); the rest uses
xdotool and xwininfo.

The program's windows are the ones the X server says its connections made (x11_probe windows,
by the X-Resource extension's client ids), never the ones whose _NET_WM_PID names it: SDL
1.2.15 writes that property wrongly on 64-bit big-endian machines. The shim can write a wrong
one on any machine (wrong_net_wm_pid), and the tests must pass all the same.

    with XServer() as x, workdir(DATA) as cwd, Program(SPRITES, cwd, x.env(), probe=PROBE) as p:
        p.wait_window()
        p.key_down("Escape"); p.key_up("Escape")
        assert p.wait(5) == 0
"""

import os
import re
import signal
import subprocess
import tempfile
import time

from . import xserver
from .preload import announced, not_preloaded, written
from .xserver import XError, end_process, tool, window_info

WINDOW_SIZE = (640, 480)


def wrong_net_wm_pid(shim):
    """With SPRITES_WRONG_NET_WM_PID set (to anything), the settings that have the shim write
    this process's id as the _NET_WM_PID of the program's window; without it, none. The test
    drivers add them to every program they start, so that a whole run can show that nothing
    depends on that property."""
    if not os.environ.get("SPRITES_WRONG_NET_WM_PID"):
        return {}
    if not shim:
        raise XError("SPRITES_WRONG_NET_WM_PID needs the trace shim (--shim)")
    return {"LD_PRELOAD": shim, "SPRITES_NET_WM_PID": str(os.getpid())}


class Program:
    """The program under test, run in its own process group with its output kept in files.
    With LD_PRELOAD in env (a copy from harness.preload.preloadable), start() returns once the
    shim has loaded, and fails at once, stopping the program, if it did not."""

    # How long a run may take to reach the shim's first line when neither it nor ld.so's
    # complaint comes: a stopped machine, not a normal start (that takes milliseconds).
    PRELOAD_TIMEOUT = 60

    def __init__(self, program, cwd, env, probe, args=(), held_signals=()):
        # A relative path would be looked up from cwd, which is not where the caller meant.
        self.command = [os.path.abspath(program) if os.sep in program else program, *args]
        self.cwd = cwd
        self.env = env
        # The X tools run without whatever is preloaded into the program.
        self.tool_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
        self.probe = probe
        # Signals blocked from before the exec on, as the sprites command hands them over.
        self.held_signals = tuple(held_signals)
        self.proc = None
        self.window = None
        self._held = set()
        self._out = None
        self._err = None
        self._shim_log = None
        self.peak_kb = None  # the process's peak resident memory, once it has ended

    def __enter__(self):
        if self.proc is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.kill()
        for file in (self._out, self._err, self._shim_log):
            if file is not None:
                file.close()

    def start(self):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        env = self.env
        if env.get("LD_PRELOAD"):
            self._shim_log = tempfile.NamedTemporaryFile(prefix="sprites-shim-", suffix=".log")
            env = {**env, "SPRITES_SHIM_LOG": self._shim_log.name}
        held = self.held_signals
        self.proc = subprocess.Popen(self.command, cwd=self.cwd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, start_new_session=True,
                                     preexec_fn=(lambda: signal.pthread_sigmask(signal.SIG_BLOCK, held)) if held else None)
        if self._shim_log is not None:
            try:
                self._wait_preloaded()
            except XError:
                self.kill()
                raise
        return self

    def _wait_preloaded(self):
        deadline = time.monotonic() + self.PRELOAD_TIMEOUT * xserver.TOOL_TIMEOUT_SCALE
        while not announced(self._shim_log.name):
            reason = not_preloaded(written(self._err))
            if reason:
                raise XError(f"the preloaded shim did not load: {reason}")
            if self.poll() is not None and not announced(self._shim_log.name):
                raise XError(f"the program ended before the preloaded shim loaded: {self.describe()}")
            if time.monotonic() > deadline:
                raise XError(f"the preloaded shim neither loaded nor failed in {self.PRELOAD_TIMEOUT} s")
            time.sleep(0.002)

    @property
    def pid(self):
        return self.proc.pid

    def kill(self):
        # The X server outlives the program: a key left down would stay down for the next one.
        for name in sorted(self._held):
            tool(["xdotool", "keyup", name], self.tool_env, check=False)
        self._held.clear()
        if self.proc is not None:
            end_process(self)

    # --- process state -------------------------------------------------------------------

    def poll(self):
        """The exit status (negative for a signal), or None while it runs."""
        if self.proc.returncode is None:
            # Reaped here, not by Popen, for the resource usage that comes with the status.
            pid, status, usage = os.wait4(self.proc.pid, os.WNOHANG)
            if pid:
                self.proc.returncode = os.waitstatus_to_exitcode(status)
                self.peak_kb = usage.ru_maxrss
        return self.proc.returncode

    def running(self):
        return self.poll() is None

    def wait(self, timeout=None):
        """The exit status; raises subprocess.TimeoutExpired if it is still running."""
        deadline = None if timeout is None else time.monotonic() + timeout
        while self.poll() is None:
            if deadline is not None and time.monotonic() >= deadline:
                raise subprocess.TimeoutExpired(self.command, timeout)
            time.sleep(0.01)
        return self.proc.returncode

    def still_running_after(self, seconds):
        """True if the program neither exits nor dies during the next `seconds`."""
        try:
            self.wait(seconds)
        except subprocess.TimeoutExpired:
            return True
        return False

    def output(self):
        """(stdout, stderr) so far, as bytes."""
        return self._read(self._out), self._read(self._err)

    @staticmethod
    def _read(file):
        file.seek(0)
        return file.read()

    def describe(self):
        """Status and output, for failure messages."""
        out, err = self.output()
        return f"status={self.poll()} stdout={out[:2000]!r} stderr={err[:2000]!r}"

    def mapped(self, name):
        """Real paths of the files the process has mapped whose path contains `name` (e.g.
        "libSDL-1.2.so"): which library really ran, whatever LD_LIBRARY_PATH said."""
        # A line is "address perms offset dev inode path"; the path may hold spaces, and any
        # bytes at all (os.fsdecode keeps non-ASCII letters as they are).
        with open(f"/proc/{self.pid}/maps", "rb") as maps:
            paths = (line.rstrip(b"\n").split(maxsplit=5)[5:] for line in maps)
            paths = (os.fsdecode(path[0]).removesuffix(" (deleted)") for path in paths if path)
            return sorted({os.path.realpath(path) for path in paths if name in path})

    # --- the window ----------------------------------------------------------------------

    def windows(self):
        """Ids of the process's outermost windows, as the X server knows them: whatever their
        size or state, none once the process has closed its connections."""
        return [int(line) for line in self._probe("windows", str(self.pid)).split()]

    def wait_window(self, timeout=10, size=WINDOW_SIZE):
        """The id of the program's mapped top-level window of the given size."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if not self.running():
                raise XError(f"program ended before its window appeared: {self.describe()}")
            for wid in sorted(self.windows(), reverse=True):  # the newest first
                info = window_info(wid, self.tool_env)
                if info.get("Map State") == "IsViewable" and self._size(info) == size:
                    self.window = wid
                    return wid
            time.sleep(0.05)
        raise XError(f"no {size[0]}x{size[1]} window within {timeout} s: {self.describe()}")

    @staticmethod
    def _size(info):
        try:
            return int(info["Width"]), int(info["Height"])
        except (KeyError, ValueError):
            return None

    def geometry(self):
        """(width, height) of the program's window."""
        return self._size(window_info(self._window(), self.tool_env))

    def _window(self):
        # SDL 2, under the compat library, may replace the window it first showed while the
        # video mode is being set; a window that has gone since is looked up again.
        if self.window is None or not window_info(self.window, self.tool_env):
            self.wait_window()
        return self.window

    def focus(self):
        # No window manager runs, so nothing gives the window the keyboard unless asked.
        tool(["xdotool", "windowfocus", "--sync", str(self._window())], self.tool_env)

    def key_down(self, name):
        self.focus()
        tool(["xdotool", "keydown", name], self.tool_env)
        self._held.add(name)

    def key_up(self, name):
        # After our own key_down the window has the focus still (nothing else takes it), and
        # the window may be gone already if the program quit on the press.
        if name not in self._held:
            self.focus()
        self._held.discard(name)
        tool(["xdotool", "keyup", name], self.tool_env)

    def key(self, name):
        self.key_down(name)
        self.key_up(name)

    def click(self, x=320, y=240, button=1):
        tool(["xdotool", "mousemove", "--window", str(self._window()), str(x), str(y),
               "click", str(button)], self.tool_env)

    def close_request(self):
        """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
        self._probe("close", str(self._window()))

    def title(self):
        """The window's WM_NAME as the X server has it."""
        return self._probe("title", str(self._window()))

    def wait_title(self, pattern, timeout=10):
        """The title once it matches the regular expression, or the last one read (None if
        none was set) when the time is up; a slow start takes its time, a fast one none."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                title = self.title()
            except XError:  # no title set yet
                title = None
            if (title is not None and re.fullmatch(pattern, title)) or time.monotonic() > deadline:
                return title
            time.sleep(0.05)

    def screenshot(self):
        """(width, height, RGB bytes, row by row) of what the window shows now."""
        with tempfile.NamedTemporaryFile(suffix=".rgb") as raw:
            size = self._probe("grab", str(self._window()), raw.name)
            width, height = (int(v) for v in size.split())
            rgb = raw.read()
        if len(rgb) != width * height * 3:
            raise XError(f"grab gave {len(rgb)} bytes for {width}x{height}")
        return width, height, rgb

    def _probe(self, *args):
        return tool([self.probe, *args], self.tool_env).rstrip("\n")
