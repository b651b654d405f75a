#!/usr/bin/env python3
"""Runs the sprites program in a window for a long time and watches its memory.

Every few seconds it samples the program's resident memory (VmRSS) and window title. After a
warm-up it takes the first figure as the baseline; at the end it prints the first and last
figures and the growth, and exits non-zero if the program died, never showed a frame count,
or grew by more than the tolerance.

    bench/soak.py --program build/sprites [--seconds 600] [--display :5]

Without --display it starts its own Xvfb. Run it against another SDL 1.2 library by setting
LD_LIBRARY_PATH in its environment. The window is found, and its title read, by the tests'
x11_probe helper (--probe; the build's by default).
"""

import argparse
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests"))  # the harness: tests/harness

from harness.pictures import workdir  # noqa: E402
from harness.program import Program  # noqa: E402
from harness.xserver import XError, XServer  # noqa: E402


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", default=os.path.join(HERE, "..", "build", "sprites"))
    parser.add_argument("--data", default=os.path.join(HERE, "..", "data"), help="folder with the two pictures")
    parser.add_argument("--seconds", type=float, default=600, help="how long to run (default 600)")
    parser.add_argument("--interval", type=float, default=5, help="seconds between samples (default 5)")
    parser.add_argument("--warmup", type=float, default=10, help="seconds before the baseline sample")
    parser.add_argument("--tolerance-kb", type=int, default=1024, help="allowed RSS growth (default 1024 kB)")
    parser.add_argument("--display", help="an existing X display; otherwise a private Xvfb")
    parser.add_argument("--probe", default=os.path.join(HERE, "..", "build", "tests", "helpers", "x11_probe"),
                        help="the x11_probe helper, which finds the window and reads its title")
    return parser.parse_args()


def rss_kb(pid):
    """VmRSS of a live process, in kB."""
    with open(f"/proc/{pid}/status", encoding="ascii") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError(f"no VmRSS for {pid}")


def sample(program, start):
    """(seconds since start, RSS in kB, title) of the running program."""
    return time.monotonic() - start, rss_kb(program.pid), program.title()


def soak(args, env):
    """The samples taken after the warm-up; raises if the program stops."""
    samples = []
    with workdir(args.data) as cwd, Program(os.path.abspath(args.program), cwd, env, os.path.abspath(args.probe)) as program:
        program.wait_window()
        start = time.monotonic()
        while True:
            elapsed = time.monotonic() - start
            if not program.running():
                raise RuntimeError(f"the program stopped after {elapsed:.0f} s: {program.describe()}")
            if elapsed >= args.warmup:
                samples.append(sample(program, start))
                print(f"{samples[-1][0]:7.1f} s  VmRSS {samples[-1][1]} kB  title {samples[-1][2]!r}", flush=True)
            if elapsed >= args.seconds:
                return samples
            time.sleep(min(args.interval, max(0.1, args.seconds - elapsed)))


def main():
    args = parse_args()
    with XServer(display=args.display) as x:
        try:
            samples = soak(args, x.env())
        except (RuntimeError, XError) as failure:
            print(f"FAIL: {failure}")
            return 1
    first, last = samples[0], samples[-1]
    growth = last[1] - first[1]
    peak = max(s[1] for s in samples)
    print(f"first: {first[0]:.0f} s VmRSS {first[1]} kB title {first[2]!r}")
    print(f"last:  {last[0]:.0f} s VmRSS {last[1]} kB title {last[2]!r}")
    print(f"growth: {growth:+d} kB over {last[0] - first[0]:.0f} s (peak {peak} kB, tolerance {args.tolerance_kb} kB)")
    if not all(s[2] and s[2].isdigit() for s in samples):
        print("FAIL: the title did not always show a frame count")
        return 1
    if growth > args.tolerance_kb:
        print("FAIL: resident memory grew")
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
