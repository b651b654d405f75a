#!/usr/bin/env python3
"""Measures the frame rate the program shows in its window title.

Runs the program in a real X window (its own Xvfb unless --display names one), with the
working directory at the pictures' folder, reads the title once a second, drops the warm-up
readings and prints the median, minimum and maximum frames per second, the SDL library the
process really mapped, and the program's exit status after a clean quit (Escape).

Given several programs, runs them in turn, --rounds times, on the same display, so they are
compared under the same conditions; the last line gives each median relative to the first.

  tools/measure_fps.py [PROGRAM ...] [--seconds 10] [--library-path DIR] [--env NAME=VALUE]
"""

import argparse
import os
import re
import signal
import statistics
import subprocess
import sys
import time
from pathlib import Path

REPO = Path(__file__).resolve().parent.parent
SCREEN = "1024x768x24"


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="*", default=[str(REPO / "build" / "sprites")],
                        help="program(s) to run (default: build/sprites)")
    parser.add_argument("--seconds", type=int, default=10, help="title readings per run (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="first readings to drop (default 1)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each program, interleaved (default 1)")
    parser.add_argument("--data", default=str(REPO / "data"), help="working directory with the pictures")
    parser.add_argument("--display", help="use this X display instead of starting Xvfb")
    parser.add_argument("--library-path", help="run with LD_LIBRARY_PATH=DIR (another SDL 1.2 build)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program (repeatable)")
    parser.add_argument("--quit", choices=["escape", "sigterm"], default="escape",
                        help="how to end the program (default: Escape key release)")
    args = parser.parse_args(argv)
    if args.seconds <= args.warmup:
        parser.error("--seconds must be greater than --warmup")
    for item in args.env:
        if "=" not in item:
            parser.error(f"--env wants NAME=VALUE, got {item!r}")
    return args


def start_xvfb():
    """Starts Xvfb on a display it picks itself; returns (process, ':N')."""
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", SCREEN, "-nolisten", "tcp"],
        pass_fds=[write_end], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    with os.fdopen(read_end) as pipe:
        number = pipe.readline().strip()
    if not number:
        server.kill()
        raise RuntimeError("Xvfb did not report a display")
    return server, ":" + number


def x_tool(display, *command):
    """Output of an X client on the display, or None when it fails."""
    result = subprocess.run(command, env=dict(os.environ, DISPLAY=display),
                            capture_output=True, text=True, timeout=10)
    return result.stdout if result.returncode == 0 else None


def is_program_window(display, window):
    """A top-level client window of the program's size: it has a class, and is 640x480."""
    info = x_tool(display, "xwininfo", "-id", window) or ""
    size = re.search(r"Width: (\d+)\s+Height: (\d+)", info)
    has_class = "=" in (x_tool(display, "xprop", "-id", window, "WM_CLASS") or "")
    return has_class and size is not None and size.groups() == ("640", "480")


def find_window(display, pid, timeout=10.0):
    """The program's window: by its _NET_WM_PID, else the only 640x480 top-level window."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for window in (x_tool(display, "xdotool", "search", "--pid", str(pid)) or "").split():
            if is_program_window(display, window):
                return window
        tree = x_tool(display, "xwininfo", "-root", "-children") or ""
        sized = re.findall(r"^\s+(0x[0-9a-f]+) .*\s640x480\+", tree, re.MULTILINE)
        if len(sized) == 1:
            return sized[0]
        time.sleep(0.2)
    return None


def window_title(display, window):
    text = x_tool(display, "xdotool", "getwindowname", window)
    return text.strip() if text is not None else None


def mapped_sdl(pid):
    """The SDL library files the process has mapped, which tells which SDL 1.2 really ran."""
    try:
        maps = Path(f"/proc/{pid}/maps").read_text()
    except OSError:
        return []
    return sorted({line.split()[-1] for line in maps.splitlines() if "libSDL" in line})


def read_rates(process, display, window, seconds):
    """One title reading a second; the titles that are bare numbers, as frames per second."""
    rates = []
    start = time.monotonic()
    for tick in range(1, seconds + 1):
        time.sleep(max(0.0, start + tick - time.monotonic()))
        if process.poll() is not None:
            break
        title = window_title(display, window)
        if title is not None and re.fullmatch(r"-?\d+", title):
            rates.append(int(title))
    return rates


def quit_program(process, display, window, how):
    """Ends the program as a user would; its exit status, or None if it had to be killed."""
    if how == "escape" and window is not None and process.poll() is None:
        x_tool(display, "xdotool", "windowfocus", "--sync", window)
        x_tool(display, "xdotool", "key", "Escape")
    try:
        return process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.send_signal(signal.SIGTERM)  # SDL turns this into a quit event
    try:
        return process.wait(timeout=5)
    except subprocess.TimeoutExpired:
        process.kill()
        process.wait()
        return None


def run_once(program, args, display):
    """Runs the program once; returns a dict with the readings, the library and the status."""
    env = dict(os.environ, DISPLAY=display)
    env.setdefault("SDL_AUDIODRIVER", "dummy")  # no sound card
    if args.library_path:
        env["LD_LIBRARY_PATH"] = args.library_path
    env.update(item.split("=", 1) for item in args.env)
    process = subprocess.Popen([os.path.abspath(program)], cwd=args.data, env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    window, library, rates = None, [], []
    try:
        window = find_window(display, process.pid)
        library = mapped_sdl(process.pid)
        if window is not None:
            rates = read_rates(process, display, window, args.seconds)
    finally:
        status = quit_program(process, display, window, args.quit)
    errors = process.stderr.read().decode(errors="replace").strip() if process.stderr else ""
    return {"rates": rates[args.warmup:], "library": library, "status": status,
            "window": window, "errors": errors}


def summary(rates):
    if not rates:
        return "no readings"
    return (f"median {statistics.median(rates):.0f} fps, min {min(rates)}, max {max(rates)} "
            f"({len(rates)} readings)")


def report_run(program, run):
    print(f"{program}: {summary(run['rates'])}")
    print(f"  library: {', '.join(run['library']) or 'unknown'}")
    print(f"  readings: {run['rates']}")
    status = "killed" if run["status"] is None else run["status"]
    print(f"  exit status: {status}")
    if run["window"] is None:
        print("  no window found", file=sys.stderr)
    if run["errors"] and (run["status"] != 0 or not run["rates"]):
        print("  stderr: " + run["errors"].replace("\n", "\n    "), file=sys.stderr)


def main(argv):
    args = parse_args(argv)
    server = None
    display = args.display
    if display is None:
        server, display = start_xvfb()
    try:
        rates = {program: [] for program in args.programs}
        healthy = True
        for _ in range(args.rounds):
            for program in args.programs:
                run = run_once(program, args, display)
                report_run(program, run)
                rates[program].extend(run["rates"])
                healthy = healthy and run["status"] == 0 and bool(run["rates"])
    finally:
        if server is not None:
            server.terminate()
            server.wait()
    if len(args.programs) > 1 or args.rounds > 1:
        print("overall:")
        first = statistics.median(rates[args.programs[0]]) if rates[args.programs[0]] else 0
        for program, values in rates.items():
            ratio = f", {statistics.median(values) / first:.3f}x the first" if values and first else ""
            print(f"  {program}: {summary(values)}{ratio}")
    return 0 if healthy else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
