#!/usr/bin/env python3
"""Runs the program once per picture case (make_bad_pictures.py), in a real Xvfb window.

Each case takes the place of obrazek.bmp, then of pozadi.bmp, in a copy of the data folder;
the heaviest (a case's pair) also of both at once, which is what the memory ceiling is for.
The program must end with status 1, or run normally (its title shows a frame count) and end
with status 0 on an Escape release; never die by a signal, hang, or print anything. A case
that says how it looks must be drawn so in the window, in its own colours, magenta keyed.

    bad_pictures_test.py --program build/sprites --probe build/tests/helpers/x11_probe
                         [--data data] [--sdl-dir DIR] [--over-sdl2] [--only NAME]
                         [--shim build/tests/helpers/trace_shim.so] [--memory-ceiling-mb MB]
                         [--user-mode-emulation]

--sdl-dir runs the program against the SDL 1.2 library in DIR (LD_LIBRARY_PATH) and checks
that it really was the one loaded. --over-sdl2 says the program's own SDL 1.2 is the compat
library over SDL2 (Debian 13's libsdl1.2-dev), whose exit-time leaks are left to valgrind.
Sanitizer builds work as they are: a sanitizer report ends the process with status 86 and
prints, and either fails the case. ASAN_OPTIONS, UBSAN_OPTIONS or LSAN_OPTIONS in the
environment replace the settings made here. With SPRITES_WRONG_NET_WM_PID set, the shim
(--shim) writes a wrong _NET_WM_PID on every program's window: the outcomes must not change.
--memory-ceiling-mb fails any run whose peak resident memory (the kernel's account, taken as
the process is reaped) passes it. --user-mode-emulation gives every time limit five times as
long, for a program run under qemu-user; --sanitized likewise, for a sanitizer build.
"""

import argparse
import os
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, ".."))  # the harness: tests/harness

import make_bad_pictures as pictures  # noqa: E402
from harness.pictures import MAGENTA, PICTURES, count_colour, read_bmp, workdir  # noqa: E402
from harness.preload import preloadable  # noqa: E402
from harness.program import Program, wrong_net_wm_pid  # noqa: E402
from harness import xserver  # noqa: E402
from harness.xserver import XError, XServer  # noqa: E402

BOTH = "both"  # the slot of a case run as sprite and as background at once
START_TIMEOUT = 15  # seconds to fail or show a frame count; sanitizer builds start slowly
QUIT_TIMEOUT = 5
SANITIZER_ENV = {
    "ASAN_OPTIONS": "exitcode=86:detect_leaks=1",
    "UBSAN_OPTIONS": "halt_on_error=1:print_stacktrace=1:exitcode=86",
    "LSAN_OPTIONS": f"suppressions={os.path.join(HERE, 'lsan.supp')}:print_suppressions=0",
}


def parse_args():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--program", required=True)
    parser.add_argument("--probe", required=True, help="the x11_probe helper")
    parser.add_argument("--shim", help="the trace shim, for SPRITES_WRONG_NET_WM_PID")
    parser.add_argument("--data", default=os.path.join(HERE, "..", "..", "data"))
    parser.add_argument("--sdl-dir", help="folder of the SDL 1.2 library to run against")
    parser.add_argument("--over-sdl2", action="store_true",
                        help="the SDL 1.2 in use is sdl12-compat over SDL2 (implied by --sdl-dir)")
    parser.add_argument("--only", action="append", help="run just this case (may repeat)")
    parser.add_argument("--workers", type=int, default=4, help="parallel X servers")
    parser.add_argument("--user-mode-emulation", action="store_true",
                        help="the program runs under qemu-user: five times the time limits")
    parser.add_argument("--sanitized", action="store_true",
                        help="the program is built with sanitizers: five times the time limits")
    parser.add_argument("--memory-ceiling-mb", type=int,
                        help="no run may reach this much resident memory (not for sanitizer builds)")
    return parser.parse_args()


def frame_count_shown(program):
    """True once the program's window title is a frame count: it is in its main loop."""
    for wid in program.windows():
        program.window = wid
        try:
            title = program.title()
        except XError:
            continue
        if title and title.isdigit():
            return True
    return False


def start_outcome(program):
    """("exit", status) if the program ends by itself, ("run", None) once it shows frames."""
    deadline = time.monotonic() + START_TIMEOUT * xserver.TOOL_TIMEOUT_SCALE
    while time.monotonic() < deadline:
        status = program.poll()
        if status is not None:
            return "exit", status
        if frame_count_shown(program):
            return "run", None
        time.sleep(0.1)
    return "hang", None


def library_kind(args):
    """Which SDL 1.2 the program runs on: the original, or sdl12-compat over SDL2."""
    return pictures.COMPAT if args.sdl_dir or args.over_sdl2 else pictures.ORIGINAL


def program_env(args):
    """Settings for the program beyond the X server's: sanitizers, and the library to use."""
    extra = dict(SANITIZER_ENV)
    provoked = wrong_net_wm_pid(args.shim and preloadable(args.shim))
    if provoked:
        extra.update(provoked)
        extra["ASAN_OPTIONS"] += ":verify_asan_link_order=0"  # the shim is preloaded first
    if args.sdl_dir:
        extra["LD_LIBRARY_PATH"] = args.sdl_dir
    if args.sdl_dir or args.over_sdl2:
        # SDL2 unloads Mesa's driver before the exit-time leak check, so what the driver keeps
        # shows with no library to suppress it by. The compat library's leaks are valgrind's.
        extra["ASAN_OPTIONS"] += ":detect_leaks=0"
    extra.update({k: os.environ[k] for k in SANITIZER_ENV if k in os.environ})
    return extra


def run_case(case, slot, server, args):
    """One run; returns (problems, (what happened, its peak resident memory in MB))."""
    extra = program_env(args)
    slots = PICTURES if slot == BOTH else (slot,)
    with workdir(args.data, omit=slots) as cwd:
        for name in slots:
            case.make(os.path.join(cwd, name))
        with Program(os.path.abspath(args.program), cwd, server.env(extra), os.path.abspath(args.probe)) as program:
            kind, status = start_outcome(program)
            library = None
            drawn = []
            if kind == "run":
                library = next(iter(program.mapped("libSDL-1.2.so")), None)
                drawn = drawn_wrong(case, slot, program, args.data)
                program.key_down("Escape")
                program.key_up("Escape")
                try:
                    status = program.wait(QUIT_TIMEOUT * xserver.TOOL_TIMEOUT_SCALE)
                except subprocess.TimeoutExpired:
                    kind = "hang"
            out, err = program.output()
    peak_mb = program.peak_kb / 1024
    problems = judge(case, kind, status, out + err, library, peak_mb, args)
    return problems + drawn, (f"{kind} status={status}", peak_mb)


def drawn_wrong(case, slot, program, data):
    """What the window shows wrong of a case that says how it looks (none for the rest), as
    the background: a pixel no sprite covers that is not the picture's own; as the sprite: a
    pixel that is neither the background's nor one of the sprite's colours but magenta."""
    if case.looks is None or slot == BOTH:
        return []
    width, height, looks = case.looks
    _, _, rgb = program.screenshot()
    pixels = [rgb[i:i + 3] for i in range(0, len(rgb), 3)]
    if slot == PICTURES[1]:
        if (width, height) != (640, 480):
            return []  # a smaller background leaves the rest of the window to the sprites
        _, _, sprite = read_bmp(os.path.join(data, PICTURES[0]))
        opaque = len(sprite) // 3 - count_colour(sprite, MAGENTA)
        own = sum(1 for i, pixel in enumerate(pixels) if pixel == looks[3 * i:3 * i + 3])
        # 100 sprites cover at most 100 x (opaque pixels of one sprite) of it.
        if own < len(pixels) - 100 * opaque:
            return [f"only {own} of the window's {len(pixels)} pixels are the background's own colour"]
        return []
    _, _, background = read_bmp(os.path.join(data, PICTURES[1]))
    colours = {looks[i:i + 3] for i in range(0, len(looks), 3)} - {bytes(MAGENTA)}
    wrong = [i for i, pixel in enumerate(pixels) if pixel != background[3 * i:3 * i + 3] and pixel not in colours]
    if wrong:
        at = divmod(wrong[0], 640)[::-1]
        return [f"{len(wrong)} pixels neither the background's nor the sprite's own colours, "
                f"the first {tuple(pixels[wrong[0]])} at {at}"]
    return []


def judge(case, kind, status, output, library, peak_mb, args):
    """The ways this run broke the rules, as text; empty when it kept them."""
    problems = []
    if kind == "hang":
        problems.append("neither ended nor ran normally in time (or ignored Escape)")
    elif status is not None and status < 0:
        problems.append(f"killed by signal {-status}")
    elif kind == "exit" and status != 1:
        problems.append(f"ended by itself with status {status}, not 1")
    elif kind == "run" and status != 0:
        problems.append(f"ran, then ended with status {status} on Escape, not 0")
    elif kind == "exit" and case.expected(library_kind(args)) == pictures.RUN:
        problems.append("refused a picture it should show")
    elif kind == "run" and case.expected(library_kind(args)) == pictures.FAIL:
        problems.append("ran with a picture it should refuse")
    if output:
        problems.append(f"printed {output[:1500]!r}")
    if args.memory_ceiling_mb and peak_mb > args.memory_ceiling_mb:
        problems.append(f"took {peak_mb:.0f} MB of resident memory, over the ceiling of {args.memory_ceiling_mb} MB")
    if library and args.sdl_dir and not os.path.realpath(library).startswith(os.path.realpath(args.sdl_dir)):
        problems.append(f"ran against {library}, not the library in {args.sdl_dir}")
    return problems


def run_share(jobs, args, results, lock):
    """Runs some of the jobs on a private X server, so focus and keys never cross."""
    with XServer() as server:
        for case, slot in jobs:
            try:
                problems, happened = run_case(case, slot, server, args)
            except XError as failure:
                problems, happened = [f"X trouble: {failure}"], ("error", 0.0)
            with lock:
                results.append((case, slot, problems, happened))
                mark = "FAIL" if problems else "ok  "
                print(f"{mark} {case.name:28} {slot:12} expect {case.expected(library_kind(args)):6} "
                      f"got {happened[0]}, {happened[1]:.0f} MB at most"
                      + "".join(f"\n     - {p}" for p in problems), flush=True)


def main():
    args = parse_args()
    # Under qemu-user the program, the X tools and the probe all run emulated. Under a sanitizer
    # a frame with the heaviest sprite (16,383 x 511, every other pixel keyed) takes seconds on
    # 2 loaded cores, and the first title, and the quit, wait for the frame in hand to end.
    if args.user_mode_emulation or args.sanitized:
        xserver.TOOL_TIMEOUT_SCALE = 5
    chosen = [c for c in pictures.cases() if not args.only or c.name in args.only]
    if not chosen:
        print(f"no case named {args.only}")
        return 1
    jobs = [(case, slot) for case in chosen for slot in PICTURES + ((BOTH,) if case.pair else ())]
    results, lock = [], threading.Lock()
    workers = max(1, min(args.workers, len(jobs)))
    threads = [threading.Thread(target=run_share, args=(jobs[i::workers], args, results, lock))
               for i in range(workers)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    failed = [r for r in results if r[2]]
    ran = sum(1 for r in results if r[3][0].startswith("run"))
    print(f"{len(results)} runs of {len(jobs)}, {ran} normal runs, {len(failed)} broke the rules")
    if results:
        case, slot, _, (_, peak_mb) = max(results, key=lambda r: r[3][1])
        print(f"the most resident memory a run took: {peak_mb:.0f} MB ({case.name} as {slot})")
    return 0 if len(results) == len(jobs) and not failed else 1


if __name__ == "__main__":
    sys.exit(main())
