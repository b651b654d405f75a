"""Drive the sprites program in a private X server (Xvfb), from the outside.

XServer starts Xvfb on a free display and stops it again; Program runs the program on that
display, finds its window, sends it input and close requests, and reads its title and pixels.
Reading pixels and sending a close request need the small Xlib helper (x11_probe); the rest
uses xdotool and xwininfo. Everything here is the standard library plus those tools.

    with XServer() as x, workdir(DATA) as cwd, Program(SPRITES, cwd, x.env(), probe=PROBE) as p:
        p.wait_window()
        p.key_down("Escape"); p.key_up("Escape")
        assert p.wait(5) == 0
"""

import contextlib
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time
import zlib

PICTURES = ("obrazek.bmp", "pozadi.bmp")
WINDOW_SIZE = (640, 480)


class XError(RuntimeError):
    """An X tool failed or the X server did not come up."""


def _tool(args, env, timeout=10, check=True):
    """Runs one X command-line tool and returns its stdout as text."""
    done = subprocess.run(args, env=env, capture_output=True, timeout=timeout, check=False)
    if check and done.returncode != 0:
        raise XError(f"{' '.join(args)} failed ({done.returncode}): {done.stderr.decode(errors='replace')}")
    return done.stdout.decode(errors="replace")


class XServer:
    """Xvfb on a display it picks itself (-displayfd), so parallel runs never collide."""

    def __init__(self, screen="1024x768x24", timeout=10):
        self.screen = screen
        self.timeout = timeout
        self.display = None
        self._proc = None
        self._log = None

    def __enter__(self):
        self.start()
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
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
            _end(self._proc)
            self._proc = None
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
        tree = _tool(["xwininfo", "-root", "-children"], self.env())
        return [(int(m.group(1), 16), int(m.group(2)), int(m.group(3)))
                for m in re.finditer(r"^\s+(0x[0-9a-f]+) .*?\s(\d+)x(\d+)[+-]", tree, re.M)]


@contextlib.contextmanager
def display_env(display=None):
    """The environment for a client of `display`, or, without one, of a private Xvfb kept
    for as long as the context lasts."""
    if display:
        env = dict(os.environ, DISPLAY=display, SDL_AUDIODRIVER="dummy")
        env.pop("SDL_VIDEODRIVER", None)
        yield env
    else:
        with XServer() as server:
            yield server.env()


def window_info(wid, env):
    """xwininfo's fields for one window, e.g. info["Width"], info["Map State"]."""
    text = _tool(["xwininfo", "-id", str(wid)], env, check=False)
    info = {}
    for line in text.splitlines():
        key, sep, value = line.strip().partition(": ")
        if sep:
            info[key] = value.strip()
    return info


def _end(proc, grace=3):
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


class Program:
    """The program under test, run in its own process group with its output kept in files."""

    def __init__(self, program, cwd, env, probe=None, args=()):
        # A relative path would be looked up from cwd, which is not where the caller meant.
        self.command = [os.path.abspath(program) if os.sep in program else program, *args]
        self.cwd = cwd
        self.env = env
        # The X tools run without whatever is preloaded into the program.
        self.tool_env = {k: v for k, v in env.items() if k != "LD_PRELOAD"}
        self.probe = probe
        self.proc = None
        self.window = None
        self._held = set()
        self._out = None
        self._err = None

    def __enter__(self):
        if self.proc is None:
            self.start()
        return self

    def __exit__(self, *exc):
        self.kill()
        for file in (self._out, self._err):
            if file is not None:
                file.close()

    def start(self):
        self._out = tempfile.TemporaryFile()
        self._err = tempfile.TemporaryFile()
        self.proc = subprocess.Popen(self.command, cwd=self.cwd, env=self.env, stdin=subprocess.DEVNULL,
                                     stdout=self._out, stderr=self._err, start_new_session=True)
        return self

    @property
    def pid(self):
        return self.proc.pid

    def kill(self):
        # The X server outlives the program: a key left down would stay down for the next one.
        for name in sorted(self._held):
            _tool(["xdotool", "keyup", name], self.tool_env, check=False)
        self._held.clear()
        if self.proc is not None:
            _end(self.proc)

    # --- process state -------------------------------------------------------------------

    def poll(self):
        """The exit status (negative for a signal), or None while it runs."""
        return self.proc.poll()

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout):
        """The exit status; raises subprocess.TimeoutExpired if it is still running."""
        return self.proc.wait(timeout)

    def still_running_after(self, seconds):
        """True if the program neither exits nor dies during the next `seconds`."""
        try:
            self.proc.wait(seconds)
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
        with open(f"/proc/{self.pid}/maps", encoding="ascii", errors="replace") as maps:
            return sorted({os.path.realpath(line.split()[-1]) for line in maps if name in line})

    # --- the window ----------------------------------------------------------------------

    def windows(self):
        """Ids of the windows that carry this process's _NET_WM_PID."""
        text = _tool(["xdotool", "search", "--pid", str(self.pid)], self.tool_env, check=False)
        return [int(line) for line in text.split()]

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
        _tool(["xdotool", "windowfocus", "--sync", str(self._window())], self.tool_env)

    def key_down(self, name):
        self.focus()
        _tool(["xdotool", "keydown", name], self.tool_env)
        self._held.add(name)

    def key_up(self, name):
        # After our own key_down the window has the focus still (nothing else takes it), and
        # the window may be gone already if the program quit on the press.
        if name not in self._held:
            self.focus()
        self._held.discard(name)
        _tool(["xdotool", "keyup", name], self.tool_env)

    def key(self, name):
        self.key_down(name)
        self.key_up(name)

    def click(self, x=320, y=240, button=1):
        _tool(["xdotool", "mousemove", "--window", str(self._window()), str(x), str(y),
               "click", str(button)], self.tool_env)

    def close_request(self):
        """WM_DELETE_WINDOW, as a window manager sends it when the user closes the window."""
        self._probe("close", str(self._window()))

    def title(self):
        """The window's WM_NAME as the X server has it (via the probe, else xprop)."""
        if self.probe:
            return self._probe("title", str(self._window()))
        text = _tool(["xprop", "-id", str(self._window()), "WM_NAME"], self.tool_env)
        match = re.search(r'= "(.*)"', text)
        return match.group(1) if match else None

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
        if not self.probe:
            raise XError("this needs the x11_probe helper (probe=...)")
        return _tool([self.probe, *args], self.tool_env).rstrip("\n")


def run_program(program, cwd, env, **kwargs):
    """A started Program; use it as a context manager so it is always stopped."""
    return Program(program, cwd, env, **kwargs).start()


# --- working directories ---------------------------------------------------------------------

def prepare_workdir(data_dir, dest, omit=(), replace=None):
    """Copies the pictures from data_dir to dest, leaving out `omit` and writing
    `replace` ({name: bytes}) instead of the real file."""
    replace = replace or {}
    os.makedirs(dest, exist_ok=True)
    for name in PICTURES:
        if name in omit:
            continue
        if name in replace:
            with open(os.path.join(dest, name), "wb") as out:
                out.write(replace[name])
        else:
            shutil.copyfile(os.path.join(data_dir, name), os.path.join(dest, name))
    return dest


@contextlib.contextmanager
def workdir(data_dir, omit=(), replace=None):
    """A temporary working directory holding the pictures (see prepare_workdir)."""
    with tempfile.TemporaryDirectory(prefix="sprites-") as dest:
        yield prepare_workdir(data_dir, dest, omit, replace)


# --- pictures --------------------------------------------------------------------------------

def write_png(path, width, height, rgb):
    """Writes 8-bit RGB pixels (row by row, no padding) as a PNG file."""
    stride = width * 3
    rows = b"".join(b"\0" + rgb[y * stride:(y + 1) * stride] for y in range(height))

    def chunk(kind, body):
        return (len(body).to_bytes(4, "big") + kind + body
                + zlib.crc32(kind + body).to_bytes(4, "big"))

    header = width.to_bytes(4, "big") + height.to_bytes(4, "big") + bytes([8, 2, 0, 0, 0])
    with open(path, "wb") as out:
        out.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
                  + chunk(b"IDAT", zlib.compress(rows, 9)) + chunk(b"IEND", b""))


def read_bmp(path):
    """(width, height, RGB bytes top row first) of an uncompressed 24-bit BMP file."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:2] != b"BM":
        raise ValueError(f"{path} is not a BMP file")
    offset = int.from_bytes(data[10:14], "little")
    width = int.from_bytes(data[18:22], "little", signed=True)
    height = int.from_bytes(data[22:26], "little", signed=True)
    bits = int.from_bytes(data[28:30], "little")
    compression = int.from_bytes(data[30:34], "little")
    if bits != 24 or compression != 0:
        raise ValueError(f"{path}: only uncompressed 24-bit BMP is read here")
    stride = (width * 3 + 3) & ~3
    rows = []
    for y in range(abs(height)):
        # Positive heights are stored bottom row first.
        row = height - 1 - y if height > 0 else y
        bgr = data[offset + row * stride:offset + row * stride + width * 3]
        rgb = bytearray(bgr)
        rgb[0::3], rgb[2::3] = bgr[2::3], bgr[0::3]
        rows.append(bytes(rgb))
    return width, abs(height), b"".join(rows)


def find_colour(rgb, colour):
    """Index of the first pixel of exactly this (r, g, b) colour, or None."""
    needle = bytes(colour)
    at = rgb.find(needle)
    while at >= 0:
        if at % 3 == 0:
            return at // 3
        at = rgb.find(needle, at + 1)
    return None


def count_colours(rgb):
    return len({rgb[i:i + 3] for i in range(0, len(rgb), 3)})


def count_colour(rgb, colour):
    """How many pixels are exactly this (r, g, b) colour."""
    return sum(1 for i in range(0, len(rgb), 3) if tuple(rgb[i:i + 3]) == colour)


MAGENTA = (255, 0, 255)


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
