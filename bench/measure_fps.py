#!/usr/bin/env python3
"""Measures the frame rate the program shows in its window title.

Runs the program in a real X window (its own Xvfb unless --display names one), with the
working directory at the pictures' folder, reads the title once a second, drops the warm-up
readings and prints the median, minimum and maximum frames per second, the SDL library the
process really mapped, and the program's exit status after a clean quit (Escape).

Given several programs, runs them in turn, --rounds times, on the same display, so they are
compared under the same conditions; the last line gives each median relative to the first.
A program whose name ends in .exe (the Windows build) is run under Wine, in the Wine prefix
WINEPREFIX names (Wine's default one without it). The window is found, and its title read, by
the tests' x11_probe helper (--probe; the build's by default), through the X server's
X-Resource extension, which Xvfb and Xorg have.

  bench/measure_fps.py [PROGRAM ...] [--seconds 10] [--library-path DIR] [--env NAME=VALUE]
  bench/measure_fps.py build/sprites unpacked/sprites.exe --rounds 3    # Linux beside Wine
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
sys.path.insert(0, str(REPO / "tests"))  # the harness: tests/harness

from harness.program import Program  # noqa: E402
from harness.xserver import XError, XServer  # noqa: E402


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="*", default=[str(REPO / "build" / "sprites")],
                        help="program(s) to run (default: build/sprites)")
    parser.add_argument("--seconds", type=int, default=10, help="title readings per run (default 10)")
    parser.add_argument("--warmup", type=int, default=1, help="first readings to drop (default 1)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each program, interleaved (default 1)")
    parser.add_argument("--data", default=str(REPO / "data"), help="working directory with the pictures")
    parser.add_argument("--display", help="use this X display instead of starting Xvfb")
    parser.add_argument("--probe", default=str(REPO / "build" / "tests" / "helpers" / "x11_probe"),
                        help="the x11_probe helper, which finds the window (default: the build's)")
    parser.add_argument("--library-path", help="run with LD_LIBRARY_PATH=DIR (another SDL 1.2 build)")
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE",
                        help="extra environment for the program (repeatable)")
    parser.add_argument("--quit", choices=["escape", "sigterm"], default="escape",
                        help="how to end the program (default: Escape key release)")
    parser.add_argument("--wine", default="wine", help="Wine's launcher, for .exe programs (default: wine)")
    args = parser.parse_args(argv)
    if args.seconds <= args.warmup:
        parser.error("--seconds must be greater than --warmup")
    for item in args.env:
        if "=" not in item:
            parser.error(f"--env wants NAME=VALUE, got {item!r}")
    return args


def read_rates(program, seconds):
    """One title reading a second; the titles that are bare numbers, as frames per second."""
    rates = []
    start = time.monotonic()
    for tick in range(1, seconds + 1):
        time.sleep(max(0.0, start + tick - time.monotonic()))
        if not program.running():
            break
        title = program.title()
        if title is not None and re.fullmatch(r"-?\d+", title):
            rates.append(int(title))
    return rates


def quit_program(program, how):
    """Ends the program as a user would; its exit status, or None if it had to be killed."""
    if how == "escape" and program.window is not None and program.running():
        program.key("Escape")
    else:
        os.kill(program.pid, signal.SIGTERM)  # SDL turns this into a quit event
    try:
        return program.wait(5)
    except subprocess.TimeoutExpired:
        return None  # leaving the Program context kills it


def run_once(program_path, args, env):
    """Runs the program once; returns a dict with the readings, the library and the status."""
    env = dict(env)
    if args.library_path:
        env["LD_LIBRARY_PATH"] = args.library_path
    env.update(item.split("=", 1) for item in args.env)
    rates, library = [], []
    command, command_args, start_timeout = os.path.abspath(program_path), (), 10
    if program_path.lower().endswith(".exe"):
        # Wine's diagnostics off; its first start in a new prefix takes a while.
        env.setdefault("WINEDEBUG", "-all")
        command, command_args, start_timeout = args.wine, (os.path.abspath(program_path),), 60
    with Program(command, args.data, env, os.path.abspath(args.probe), args=command_args) as program:
        try:
            program.wait_window(timeout=start_timeout)
            library = program.mapped("libSDL")
            rates = read_rates(program, args.seconds)
        except XError:
            pass  # reported below as "no window found"
        status = quit_program(program, args.quit) if program.running() else program.poll()
        errors = program.output()[1].decode(errors="replace").strip()
        window = program.window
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
    rates = {program: [] for program in args.programs}
    healthy = True
    with XServer(display=args.display) as x:
        env = x.env()
        for _ in range(args.rounds):
            for program in args.programs:
                run = run_once(program, args, env)
                report_run(program, run)
                rates[program].extend(run["rates"])
                healthy = healthy and run["status"] == 0 and bool(run["rates"])
    if len(args.programs) > 1 or args.rounds > 1:
        print("overall:")
        first = statistics.median(rates[args.programs[0]]) if rates[args.programs[0]] else 0
        for program, values in rates.items():
            ratio = f", {statistics.median(values) / first:.3f}x the first" if values and first else ""
            print(f"  {program}: {summary(values)}{ratio}")
    return 0 if healthy else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
