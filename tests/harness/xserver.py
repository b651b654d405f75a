"""The X server the program runs on: a private Xvfb, or a display that is there already.

    with XServer() as x:                  # a fresh Xvfb on a free display, stopped at the end
        subprocess.run(["xwininfo", "-root"], env=x.env())
    with XServer(display=":0") as x:      # a display someone else runs: nothing started

Everything here is the standard library plus the X command-line tools (xwininfo).
"""

import contextlib
import os
import re
import select
import signal
import subprocess
import tempfile
import time


class XError(RuntimeError):
    """An X tool failed or the X server did not come up."""


# How much longer than usual an X tool may take before it counts as hung: more than 1 only
# where every program runs emulated (window_test.py --user-mode-emulation).
TOOL_TIMEOUT_SCALE = 1


def tool(args, env, timeout=10, check=True):
    """Runs one X command-line tool (or the x11_probe helper) and returns its stdout as text."""
    done = subprocess.run(args, env=env, capture_output=True, timeout=timeout * TOOL_TIMEOUT_SCALE, check=False)
    if check and done.returncode != 0:
        raise XError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


def end_process(proc, grace=3):
    """Stops a child and its whole process group: TERM, then KILL after a grace period."""
    if proc.poll() is None:
        with contextlib.suppress(ProcessLookupError):
            os.killpg(proc.pid, signal.SIGTERM)
        try:
            proc.wait(grace)
        except subprocess.TimeoutExpired:
            with contextlib.suppress(ProcessLookupError):
                os.killpg(proc.pid, signal.SIGKILL)
            proc.wait()


class XServer:
    """Xvfb on a display it picks itself (-displayfd), so parallel runs never collide; or,
    given `display`, that display as it is (started and stopped by someone else)."""

    def __init__(self, display=None, screen="1024x768x24", timeout=10):
        self.display = display
        self.own = display is None
        self.screen = screen
        self.timeout = timeout
        self._proc = None
        self._log = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        if not self.own:
            return
        read_end, write_end = os.pipe()
        self._log = tempfile.TemporaryFile()
        try:
            self._proc = subprocess.Popen(
                # -noreset: by default the server resets whenever its last client leaves and
                # drops connections made meanwhile; SDL 1.2.15 opens the display twice in a
                # row at start-up, so its second connection would fail now and then.
                ["Xvfb", "-displayfd", str(write_end), "-screen", "0", self.screen,
                 "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_end,), stdin=subprocess.DEVNULL, stdout=self._log, stderr=self._log,
                start_new_session=True)
        finally:
            os.close(write_end)
        try:
            number = self._read_display(read_end)
        finally:
            os.close(read_end)
        if not number:
            log = self.log()
            self.stop()
            raise XError(f"Xvfb did not report a display: {log}")
        self.display = ":" + number

    def _read_display(self, fd):
        """Xvfb writes the display number and a newline once it accepts clients."""
        text = b""
        deadline = time.monotonic() + self.timeout
        while not text.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([fd], [], [], left)[0]:
                return None
            chunk = os.read(fd, 16)
            if not chunk:
                return None
            text += chunk
        return text.decode().strip()

    def stop(self):
        if self._proc is not None:
            end_process(self._proc)
            self._proc = None
            self.display = None
        if self._log is not None:
            self._log.close()
            self._log = None

    def log(self):
        if self._log is None:
            return ""
        self._log.seek(0)
        return self._log.read().decode(errors="replace")

    def env(self, extra=None):
        """os.environ for a client of this server; no sound card, so SDL's dummy audio.
        `extra` adds or replaces variables; a value of None removes that variable."""
        env = dict(os.environ)
        env.pop("SDL_VIDEODRIVER", None)  # an inherited dummy driver would never open a window
        env["DISPLAY"] = self.display
        env["SDL_AUDIODRIVER"] = "dummy"
        for name, value in (extra or {}).items():
            if value is None:
                env.pop(name, None)
            else:
                env[name] = value
        return env

    def top_windows(self):
        """(id, width, height) of every child of the root window, mapped or not."""
        tree = tool(["xwininfo", "-root", "-children"], self.env())
        return [(int(m.group(1), 16), int(m.group(2)), int(m.group(3)))
                for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)[+-]", tree, re.M)]


def window_info(wid, env):
    """xwininfo's fields for one window, e.g. info["Width"], info["Map State"]; empty when
    the window does not exist."""
    text = tool(["xwininfo", "-id", str(wid)], env, check=False)
    info = {}
    for line in text.splitlines():
        key, sep, value = line.strip().partition(": ")
        if sep:
            info[key] = value.strip()
    return info
