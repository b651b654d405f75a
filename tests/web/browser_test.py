"""The page in a real browser: Debian's chromium, headless and offline, driven over the DevTools
protocol on a pipe (no package needed), the page served on loopback from the build of
tools/web.sh. Each run, in a browser of its own with a new profile:

- the program starts; the title becomes a number and changes each second;
- the canvas shows the background and the sprites over it, with no magenta pixel (the colour
  key held), where the control (the same frame without the key) shows magenta;
- pressing Escape does not end it, releasing it does, with exit status 0;
- a picture the rules refuse shows its reason on the page, and a picture they take is flown;
- no page error, no uncaught exception, no request outside the page's folder;
- the frame rate is at least half of the same frame in a browser-driven loop, measured in the
  same browser (BUILD_DIR/browser-test.log has both; the last screenshot is
  BUILD_DIR/browser-test.png).

    python3 tests/web/browser_test.py [--runs N] BUILD_DIR
"""

import argparse
import base64
import fcntl
import http.server
import json
import os
import shutil
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

MAGENTA = (255, 0, 255)
WASM_LIMIT = 3 * 1024 * 1024
# What the refused picture's line must say: the sprites command's reason for rule 4.
REFUSED_REASON = ("obrazek.bmp is refused by rule 4 in docs/limits.md: "
                  "a bit count other than 1, 2, 4, 8, 15, 16, 24 or 32")
# The colour of the visitor's sprite the test chooses: in neither of the demo's pictures.
OWN_COLOUR = (0, 200, 60)


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


# --- pictures ------------------------------------------------------------------------------------

def bmp24(width, height, pixel):
    """A 24-bit BMP file of width x height, pixel(x, y) -> (r, g, b), rows bottom-up."""
    row_size = (width * 3 + 3) // 4 * 4
    rows = bytearray()
    for y in reversed(range(height)):
        row = bytearray()
        for x in range(width):
            r, g, b = pixel(x, y)
            row += bytes((b, g, r))
        rows += row + bytes(row_size - len(row))
    header = struct.pack("<2sIHHI", b"BM", 54 + len(rows), 0, 0, 54)
    info = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header + info + bytes(rows)


def read_bmp24(data):
    """The pixels, top row first, of an uncompressed 24-bit BMP file: a list of rows of (r, g, b)."""
    offset, = struct.unpack_from("<I", data, 10)
    width, height, _, bits = struct.unpack_from("<iiHH", data, 18)
    check(bits == 24, "the test reads 24-bit pictures only")
    row_size = (width * 3 + 3) // 4 * 4
    rows = []
    for y in range(abs(height)):
        start = offset + y * row_size
        rows.append([(data[start + 3 * x + 2], data[start + 3 * x + 1], data[start + 3 * x]) for x in range(width)])
    return rows if height < 0 else rows[::-1]


# --- the server ----------------------------------------------------------------------------------

def serve(folders):
    """An HTTP server on loopback at an ephemeral port serving each folder under its prefix
    (/page/, /bench/); returns the server and the list of paths it was asked for."""
    asked = []

    class Handler(http.server.SimpleHTTPRequestHandler):
        extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                          ".wasm": "application/wasm", ".js": "text/javascript"}

        def translate_path(self, path):
            path = path.split("?", 1)[0]
            asked.append(path)
            for prefix, folder in folders.items():
                if path.startswith(prefix):
                    return str(Path(folder) / path[len(prefix):].lstrip("/"))
            return str(Path(tempfile.gettempdir()) / "no such page")

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server, asked


# --- the browser ---------------------------------------------------------------------------------

def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise Failure("no chromium found (Debian's package: chromium)")


class Browser:
    """Chromium on the DevTools protocol over a pipe: commands to its fd 3, answers from fd 4,
    each a JSON message ended by a zero byte."""

    def __init__(self, profile):
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        flags = ["--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                 "--disable-component-update", "--disable-sync", "--disable-default-apps",
                 "--remote-debugging-pipe", f"--user-data-dir={profile}", "--window-size=900,1300",
                 "about:blank"]
        if os.geteuid() == 0:
            flags.insert(0, "--no-sandbox")  # the sandbox needs a user of its own

        def pipes_at_3_and_4():
            # Out of the way first, so that neither lands on the other's number.
            reading, writing = (fcntl.fcntl(fd, fcntl.F_DUPFD, 10) for fd in (to_browser_r, from_browser_w))
            os.dup2(reading, 3)
            os.dup2(writing, 4)

        # Fds 3 and 4 kept open: subprocess closes the others after pipes_at_3_and_4.
        self.process = subprocess.Popen([find_chromium(), *flags], pass_fds=(3, 4),
                                        preexec_fn=pipes_at_3_and_4,  # pylint: disable=subprocess-popen-preexec-fn
                                        stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.next_id = 0
        self.answers = {}
        self.events = []
        self.lock = threading.Condition()
        threading.Thread(target=self._read, daemon=True).start()
        targets = self.call("Target.getTargets")["targetInfos"]
        page = next(t for t in targets if t["type"] == "page")
        self.session = self.call("Target.attachToTarget", targetId=page["targetId"], flatten=True)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.send(f"{domain}.enable")

    def _read(self):
        pending = b""
        while True:
            chunk = os.read(self.from_browser, 1 << 16)
            if not chunk:
                break
            pending += chunk
            *messages, pending = pending.split(b"\0")
            with self.lock:
                for text in messages:
                    message = json.loads(text)
                    if "id" in message:
                        self.answers[message["id"]] = message
                    else:
                        self.events.append(message)
                self.lock.notify_all()
        with self.lock:
            self.answers[None] = {"error": {"message": "the browser closed its pipe"}}
            self.lock.notify_all()

    def call(self, method, session=None, timeout=30, **params):
        with self.lock:
            self.next_id += 1
            number = self.next_id
        message = {"id": number, "method": method, "params": params}
        if session:
            message["sessionId"] = session
        os.write(self.to_browser, json.dumps(message).encode() + b"\0")
        deadline = time.monotonic() + timeout
        with self.lock:
            while number not in self.answers:
                if None in self.answers:
                    raise Failure(f"{method}: the browser closed its pipe")
                left = deadline - time.monotonic()
                check(left > 0, f"{method}: no answer in {timeout} s")
                self.lock.wait(left)
            answer = self.answers.pop(number)
        check("error" not in answer, f"{method}: {answer.get('error')}")
        return answer.get("result", {})

    def send(self, method, **params):
        return self.call(method, session=self.session, **params)

    def evaluate(self, expression):
        result = self.send("Runtime.evaluate", expression=expression, returnByValue=True, awaitPromise=True)
        check("exceptionDetails" not in result, f"{expression[:60]}...: {result.get('exceptionDetails')}")
        return result["result"].get("value")

    def wait_for(self, expression, timeout, what):
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            check(time.monotonic() < deadline, f"{what}: not within {timeout} s")
            time.sleep(0.05)

    def open(self, url):
        self.send("Page.navigate", url=url)
        self.wait_for("document.readyState === 'complete'", 30, f"{url} loaded")

    def key(self, kind, name="Escape", code=27):
        self.send("Input.dispatchKeyEvent", type=kind, key=name, code=name, windowsVirtualKeyCode=code,
                  nativeVirtualKeyCode=code)

    def page_errors(self):
        """Uncaught exceptions, console errors and the browser's own error entries so far."""
        found = []
        with self.lock:
            for event in self.events:
                method, params = event.get("method"), event.get("params", {})
                if method == "Runtime.exceptionThrown":
                    details = params["exceptionDetails"]
                    found.append(details.get("exception", {}).get("description") or details.get("text"))
                elif method == "Runtime.consoleAPICalled" and params.get("type") == "error":
                    found.append(" ".join(str(a.get("value", a.get("description"))) for a in params["args"]))
                elif method == "Log.entryAdded" and params["entry"]["level"] == "error":
                    found.append(params["entry"]["text"])
        return found

    def requested(self):
        with self.lock:
            return [e["params"]["request"]["url"] for e in self.events if e.get("method") == "Network.requestWillBeSent"]

    def close(self):
        try:
            self.call("Browser.close", timeout=5)
        except Failure:
            pass
        try:
            self.process.wait(10)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
        os.close(self.to_browser)


# --- the checks ----------------------------------------------------------------------------------

# The canvas's pixels as the page shows them: how many are magenta, how many differ from the
# background picture (given as base 64 RGB), how many are of a colour.
CANVAS_SCAN = """
(() => {
  const canvas = document.getElementById('canvas');
  const context = canvas.getContext('2d');
  if (!context) return {error: 'the canvas is not a 2-D one'};
  const pixels = context.getImageData(0, 0, canvas.width, canvas.height).data;
  const background = typeof BACKGROUND === 'undefined' ? null : BACKGROUND;
  let magenta = 0, differ = 0, own = 0;
  for (let i = 0, j = 0; i < pixels.length; i += 4, j += 3) {
    const r = pixels[i], g = pixels[i + 1], b = pixels[i + 2];
    if (r === 255 && g === 0 && b === 255) ++magenta;
    if (r === %d && g === %d && b === %d) ++own;
    if (background && (r !== background[j] || g !== background[j + 1] || b !== background[j + 2])) ++differ;
  }
  return {width: canvas.width, height: canvas.height, magenta, differ, own};
})()
""" % OWN_COLOUR


def set_background(browser, background_rgb):
    encoded = base64.b64encode(background_rgb).decode()
    browser.evaluate(f"window.BACKGROUND = Uint8Array.from(atob('{encoded}'), c => c.charCodeAt(0)); true")


def titles_each_second(browser, seconds):
    """The numbers the title shows over `seconds`, with the times they appeared."""
    seen = []
    last = None
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        title = browser.evaluate("document.title")
        if title != last and title.isdigit():
            seen.append((time.monotonic(), int(title)))
        last = title
        time.sleep(0.02)
    return seen


def check_counting(seen, what):
    check(len(seen) >= 3, f"{what}: the title showed {len(seen)} numbers in 4 s, not one a second: {seen}")
    gaps = [b[0] - a[0] for a, b in zip(seen, seen[1:])]
    check(all(0.4 < gap < 2.5 for gap in gaps), f"{what}: the title changed at gaps of {gaps} s, not each second")
    return [count for _, count in seen]


def one_run(browser, base, pictures, log):
    sprite_opaque, background_rgb, work = pictures
    page = f"{base}/page/index.html"

    # The program: counting, drawn, keyed.
    browser.open(page)
    browser.evaluate("sessionStorage.clear(); true")
    browser.wait_for("/^\\d+$/.test(document.title)", 30, "the title became a number")
    program = check_counting(titles_each_second(browser, 4.2), "the program")
    shown = browser.evaluate("document.getElementById('fps').textContent")
    check(shown.isdigit(), f"the page does not show the count: {shown!r}")
    set_background(browser, background_rgb)
    scan = browser.evaluate(CANVAS_SCAN)
    check("error" not in scan, scan.get("error", ""))
    check((scan["width"], scan["height"]) == (640, 480), f"the canvas is {scan['width']} x {scan['height']}")
    check(scan["magenta"] == 0, f"{scan['magenta']} magenta pixels on the canvas: the colour key did not hold")
    # The background is drawn (most pixels are its own), and the sprites over it: they cover
    # at most all of their opaque pixels, and at least a third of them however they overlap.
    sprites = 100 * sprite_opaque
    check(sprites // 3 <= scan["differ"] <= sprites,
          f"{scan['differ']} pixels differ from the background; 100 sprites cover up to {sprites}")

    shot = browser.send("Page.captureScreenshot", format="png")["data"]

    # Escape: held, the program runs on; released, it ends with status 0.
    browser.key("rawKeyDown")
    time.sleep(1.5)
    check(browser.evaluate("document.body.dataset.exitStatus === undefined"), "the program ended on Escape's press")
    browser.key("keyUp")
    browser.wait_for("document.body.dataset.exitStatus !== undefined", 10, "the program ended on Escape's release")
    status = browser.evaluate("document.body.dataset.exitStatus")
    check(status == "0", f"the program ended with status {status}")
    time.sleep(2)  # a timer left behind would fire meanwhile
    errors = browser.page_errors()
    check(not errors, f"page errors: {errors}")

    # The same frame in a loop the browser drives: its count, and the control without the key.
    browser.open(f"{base}/bench/minimal.html")
    browser.wait_for("/^\\d+$/.test(document.title)", 30, "the minimal loop's title became a number")
    minimal = check_counting(titles_each_second(browser, 4.2), "the minimal loop")
    browser.open(f"{base}/bench/minimal.html?nokey")
    browser.wait_for("/^\\d+$/.test(document.title)", 30, "the control's title became a number")
    control = browser.evaluate(CANVAS_SCAN)
    check(control["magenta"] > 0, "the control without the colour key shows no magenta: the check cannot fail")

    # A picture refused by the rules, then one they take.
    browser.open(page)
    browser.wait_for("/^\\d+$/.test(document.title)", 30, "the title became a number again")
    document = browser.send("DOM.getDocument")["root"]["nodeId"]
    sprite_input = browser.send("DOM.querySelector", nodeId=document, selector="#sprite-file")["nodeId"]
    browser.send("DOM.setFileInputFiles", nodeId=sprite_input, files=[str(work / "bad.bmp")])
    browser.evaluate("document.getElementById('pictures').requestSubmit(); true")
    # (A picture taken instead starts the page again, without the line for a while.)
    reason = browser.wait_for("(document.getElementById('reason') || {}).textContent", 10,
                              "the refused picture's reason shown")
    check(REFUSED_REASON in reason, f"the refused picture's reason: {reason!r}")
    browser.send("DOM.setFileInputFiles", nodeId=sprite_input, files=[str(work / "own.bmp")])
    browser.evaluate("document.getElementById('pictures').requestSubmit(); true")
    time.sleep(1)
    browser.wait_for("document.readyState === 'complete' && /^\\d+$/.test(document.title)", 30,
                     "the program started again with the chosen sprite")
    time.sleep(0.5)
    own = browser.evaluate(CANVAS_SCAN)
    check(own["own"] > 0 and own["magenta"] == 0, f"the chosen sprite is not flown keyed: {own}")
    browser.evaluate("sessionStorage.clear(); true")

    errors = browser.page_errors()
    check(not errors, f"page errors: {errors}")
    outside = [u for u in browser.requested() if not u.startswith((f"{base}/page/", f"{base}/bench/", "data:", "blob:"))]
    check(not outside, f"requests outside the page's folder: {outside}")

    program_fps, minimal_fps = statistics.median(program[1:]), statistics.median(minimal[1:])
    log.write(f"program {program} minimal loop {minimal} -> {program_fps} / {minimal_fps} fps\n")
    check(program_fps >= minimal_fps / 2,
          f"the program drew {program_fps} frames a second, under half of the minimal loop's {minimal_fps}")
    return base64.b64decode(shot), program_fps, minimal_fps


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n", 1)[0])
    parser.add_argument("build_dir", type=Path, help="tools/web.sh's build folder (build-web)")
    parser.add_argument("--runs", type=int, default=1, help="how many runs, each in a new browser")
    parser.add_argument("--page", type=Path,
                        help="the page's folder, if not the build's (a release's web zip, unpacked)")
    args = parser.parse_args()
    build = args.build_dir.resolve()
    page, bench = (args.page or build / "page").resolve(), build / "cmake" / "bench"
    for needed in (page / "index.html", page / "sprites.wasm", bench / "minimal.html"):
        check(needed.is_file(), f"{needed} is missing: build with bash tools/web.sh")
    size = (page / "sprites.wasm").stat().st_size
    check(size < WASM_LIMIT, f"sprites.wasm is {size} bytes, over {WASM_LIMIT}")

    top = Path(__file__).resolve().parents[2]
    sprite = read_bmp24((top / "data" / "obrazek.bmp").read_bytes())
    sprite_opaque = sum(pixel != MAGENTA for row in sprite for pixel in row)
    background = read_bmp24((top / "data" / "pozadi.bmp").read_bytes())
    background_rgb = bytes(c for row in background for pixel in row for c in pixel)

    work = Path(tempfile.mkdtemp(prefix="sprites-web-"))
    # Rule 4: a bit count SDL does not know. The chosen sprite: a green disc on magenta.
    bad = bytearray(bmp24(32, 32, lambda x, y: (0, 0, 0)))
    bad[28:30] = struct.pack("<H", 7)
    (work / "bad.bmp").write_bytes(bytes(bad))
    (work / "own.bmp").write_bytes(bmp24(32, 32, lambda x, y: OWN_COLOUR if (x - 16) ** 2 + (y - 16) ** 2 < 150 else MAGENTA))

    server, _ = serve({"/page/": page, "/bench/": bench})
    base = f"http://127.0.0.1:{server.server_address[1]}"
    failures = 0
    with open(build / "browser-test.log", "w", encoding="utf-8") as log:
        for run in range(1, args.runs + 1):
            profile = Path(tempfile.mkdtemp(prefix="profile-", dir=work))
            browser = Browser(profile)
            try:
                shot, program_fps, minimal_fps = one_run(browser, base, (sprite_opaque, background_rgb, work), log)
                (build / "browser-test.png").write_bytes(shot)
                print(f"run {run}: passed; the program {program_fps} fps, the minimal loop {minimal_fps} fps")
            except Failure as failure:
                failures += 1
                print(f"run {run}: FAILED: {failure}")
                log.write(f"run {run}: FAILED: {failure}\n")
            finally:
                browser.close()
    server.shutdown()
    shutil.rmtree(work, ignore_errors=True)
    print(f"{args.runs - failures} of {args.runs} runs passed; screenshot: {build / 'browser-test.png'}")
    return 1 if failures else 0


if __name__ == "__main__":
    try:
        sys.exit(main())
    except Failure as failure:
        print(f"browser test: {failure}", file=sys.stderr)
        sys.exit(1)
