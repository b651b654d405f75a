#!/usr/bin/env python3
"""Measures the frame rate the program shows in its window title.

Runs the program in a real X window (its own Xvfb unless --display names one), with the
working directory at the pictures' folder, and reads the title once a second. The first
reading covers start-up, and a program that starts fast and then slows down (the Windows
build under Wine: its first one to four readings ran 1.1 to 1.6 times the later ones) has not
settled yet: it watches --settle seconds more than --seconds (15 s by default), drops the
first reading and those after it until one is within 25 % of the median of the last
--seconds, and keeps --seconds readings from there. It prints their median, minimum and
maximum frames per second, the SDL library the process really mapped with its version and
package, the program's exit status after a clean quit (Escape), and what to record beside
the figure: the date, the commit (git's, read from .git where there is no git command, or an
unpacked source archive's COMMIT file), the machine, the load, and the display (the X
server's program, such as Xorg, Xwayland or Xvfb, and what it says of itself). It exits 1
when a program ended with another status than 0 or gave no reading.

Several programs are run in turn, --rounds times, on the same display, so they are compared
under the same conditions; the last lines give each median relative to the first. NAME=VALUE
words before a program set its environment, as env(1) does: run the same binary against
another SDL 1.2 library with LD_LIBRARY_PATH=DIR. A program whose name ends in .exe (the
Windows build) is run under Wine, in the Wine prefix WINEPREFIX names (Wine's default one
without it). The window is found, and its title read, by the tests' x11_probe helper
(--probe; the build's by default), through the X server's X-Resource extension, which Xvfb
and Xorg have. What it needs and does not find, it names in one line (status 2).

  bench/measure_fps.py [[NAME=VALUE ...] PROGRAM ...] [--seconds 10] [--rounds 1]
  bench/measure_fps.py                                   # build/sprites, 10 s
  bench/measure_fps.py build/sprites LD_LIBRARY_PATH=/usr/lib/x86_64-linux-gnu/sdl12-compat \
      build/sprites "unpacked here/sprites-1.0.0-windows-x86_64/sprites.exe" --rounds 2
"""

import argparse
import datetime
import os
import platform
import re
import shutil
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

DEFAULT_PROGRAM = REPO / "build" / "sprites"
DEFAULT_PROBE = REPO / "build" / "tests" / "helpers" / "x11_probe"
ASSIGNMENT = re.compile(r"[A-Za-z_][A-Za-z0-9_]*=")
SETTLED = 0.25  # a reading this close to the median of the last ones counts as settled


class NotReady(Exception):
    """Something the measurement needs is missing; the text says what to run first."""


def parse_args(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="*", metavar="[NAME=VALUE ...] PROGRAM",
                        help="program(s) to run, each after its own environment (default: build/sprites)")
    parser.add_argument("--seconds", type=int, default=10, help="readings kept per run (default 10)")
    parser.add_argument("--settle", type=int, default=5,
                        help="seconds watched beyond --seconds, for the readings to settle (default 5)")
    parser.add_argument("--rounds", type=int, default=1, help="runs of each program, interleaved (default 1)")
    parser.add_argument("--data", default=str(REPO / "data"), help="working directory with the pictures")
    parser.add_argument("--display", help="use this X display instead of starting Xvfb")
    parser.add_argument("--probe", default=str(DEFAULT_PROBE),
                        help="the x11_probe helper, which finds the window (default: the build's)")
    parser.add_argument("--quit", choices=["escape", "sigterm"], default="escape",
                        help="how to end the program (default: Escape key release)")
    parser.add_argument("--wine", default="wine", help="Wine's launcher, for .exe programs (default: wine)")
    args = parser.parse_args(argv)
    if args.seconds < 1 or args.settle < 1 or args.rounds < 1:
        parser.error("--seconds, --settle and --rounds must be at least 1")
    args.runs = []  # (label, program, environment)
    assignments = {}
    for word in args.programs:
        if ASSIGNMENT.match(word):
            name, value = word.split("=", 1)
            assignments[name] = value
            continue
        label = " ".join([*(f"{k}={v}" for k, v in assignments.items()), word])
        args.runs.append((label, word, assignments))
        assignments = {}
    if assignments:
        parser.error("NAME=VALUE words must come before the program they are for")
    if not args.runs:
        args.runs.append(("build/sprites", str(DEFAULT_PROGRAM), {}))
    return args


def check_ready(args):
    """Raises NotReady naming what to run first, before anything is started."""
    for _, program, _ in args.runs:
        if Path(program).is_file():
            continue
        if Path(program) == DEFAULT_PROGRAM:
            raise NotReady("no build/sprites: run 'bash tools/run.sh' (the program) "
                           "or 'bash tools/test.sh' (the program and its tests) first")
        raise NotReady(f"no program {program!r}")
    if not Path(args.probe).is_file():
        if Path(args.probe) == DEFAULT_PROBE:
            raise NotReady("no build/tests/helpers/x11_probe, which finds the window (a build without "
                           "tests, as tools/run.sh makes): run 'bash tools/test.sh' first")
        raise NotReady(f"no x11_probe at {args.probe!r}")
    tools = [] if args.display else ["Xvfb"]
    tools += ["xdotool", "xwininfo"]
    missing = [tool for tool in tools if shutil.which(tool) is None]
    if missing:
        raise NotReady(f"no {' or '.join(missing)}: run 'bash tools/install_deps.sh' first")
    if any(program.lower().endswith(".exe") for _, program, _ in args.runs) and not shutil.which(args.wine):
        raise NotReady(f"no {args.wine} for the Windows build: run 'bash tools/windows.sh' "
                       "(it installs Wine) or 'apt-get install wine' first")


def read_rates(program, count, patience=10):
    """One title reading a second until `count` readings (or `patience` seconds more than
    that have passed); the titles that are bare numbers, as frames per second. Before the
    first second is over there is no title at all."""
    rates = []
    start = time.monotonic()
    for tick in range(1, count + patience + 1):
        if len(rates) == count:
            break
        time.sleep(max(0.0, start + tick - time.monotonic()))
        if not program.running():
            break
        try:
            title = program.title()
        except XError:  # no title yet
            continue
        if title is not None and re.fullmatch(r"-?\d+", title):
            rates.append(int(title))
    return rates


def settled(rates, kept):
    """(dropped, kept): the first reading always dropped (it covers start-up), then every one
    before the first within SETTLED of the median of the last `kept` readings; then `kept`
    readings kept, where there are that many."""
    if len(rates) < 2:
        return rates, []
    reference = statistics.median(rates[-kept:])
    start = 1
    while (start < len(rates) - kept and reference
           and abs(rates[start] - reference) > SETTLED * reference):
        start += 1
    return rates[:start], rates[start:start + kept]


def quit_program(program, how):
    """Ends the program as a user would; its exit status, or None if it had to be killed."""
    if how == "escape" and program.window is not None and program.running():
        program.key("Escape")
    else:
        os.kill(program.pid, signal.SIGTERM)  # the program quits after the frame in hand
    try:
        return program.wait(5)
    except subprocess.TimeoutExpired:
        return None  # leaving the Program context kills it


def run_once(program_path, assignments, args, env):
    """Runs the program once; returns a dict with the readings, the library and the status."""
    env = {**env, **assignments}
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
            rates = read_rates(program, args.seconds + args.settle)
        except XError:
            pass  # reported below as "no window found"
        status = quit_program(program, args.quit) if program.running() else program.poll()
        errors = program.output()[1].decode(errors="replace").strip()
        window = program.window
    dropped, kept = settled(rates, args.seconds)
    return {"rates": kept, "dropped": dropped, "library": library, "status": status,
            "window": window, "errors": errors}


def summary(rates):
    if not rates:
        return "no readings"
    return (f"median {statistics.median(rates):.0f} fps, min {min(rates)}, max {max(rates)} "
            f"({len(rates)} readings)")


def report_run(label, run):
    print(f"{label}: {summary(run['rates'])}")
    print(f"  library: {', '.join(run['library']) or 'unknown'}")
    print(f"  SDL: {sdl_packages(run['library'])}")
    print(f"  readings: {run['rates']} (dropped before them: {run['dropped']})")
    status = "killed" if run["status"] is None else run["status"]
    print(f"  exit status: {status}")
    if run["window"] is None:
        print("  no window found", file=sys.stderr)
    if run["errors"] and (run["status"] != 0 or not run["rates"]):
        print("  stderr: " + run["errors"].replace("\n", "\n    "), file=sys.stderr)


def loads():
    return " ".join(f"{load:.1f}" for load in os.getloadavg())


def git_dir(top):
    """The checkout's git folder and the folder its shared refs are in, or None when top is not
    the top of a checkout of its own (a worktree's .git is a file naming its folder)."""
    dot_git = top / ".git"
    if dot_git.is_file():
        line = dot_git.read_text(encoding="utf-8").strip()
        if not line.startswith("gitdir:"):
            return None
        folder = (top / line.split(":", 1)[1].strip()).resolve()
    elif dot_git.is_dir():
        folder = dot_git
    else:
        return None
    common = folder
    if (folder / "commondir").is_file():
        common = (folder / (folder / "commondir").read_text(encoding="utf-8").strip()).resolve()
    return folder, common


def commit_from_files(folder, common):
    """HEAD's commit read from the git folder itself, for a machine without the git command:
    HEAD names a commit or a branch, which is a file under refs/ or a line of packed-refs."""
    head = (folder / "HEAD").read_text(encoding="utf-8").strip()
    if not head.startswith("ref:"):
        return head
    ref = head.split(":", 1)[1].strip()
    for place in (folder, common):
        if (place / ref).is_file():
            return (place / ref).read_text(encoding="utf-8").strip()
    if (common / "packed-refs").is_file():
        for line in (common / "packed-refs").read_text(encoding="utf-8").splitlines():
            fields = line.split()
            if len(fields) == 2 and fields[1] == ref:
                return fields[0]
    return ""


def source_commit(top=REPO):
    """The measured tree's commit, short: in a checkout, git's (or, without the git command,
    read from .git); in an unpacked source archive, its COMMIT file's, even where the archive
    was unpacked inside another checkout; "" when neither says."""
    try:
        found = git_dir(top)
        if found:
            try:
                # This folder's own repository, never one git would find further up.
                done = subprocess.run(["git", "--git-dir", str(found[0]), "rev-parse", "HEAD"],
                                      capture_output=True, text=True, check=False)
                if done.returncode == 0:
                    return done.stdout.strip()[:7]
            except OSError:  # no git command
                pass
            return commit_from_files(*found)[:7]
        with open(top / "COMMIT", encoding="utf-8") as record:
            fields = dict(line.split(None, 1) for line in record if " " in line)
        return fields.get("commit", "").strip()[:7]
    except (OSError, UnicodeDecodeError):
        return ""


def x_server(env):
    """The X server behind env's DISPLAY: its program (Xorg, Xwayland, Xvfb...), found by the
    socket it listens on (or, where its file descriptors are not ours to read, by the display
    in its command line), and what it says of itself (vendor, release, screen)."""
    display = env.get("DISPLAY", "")
    number = re.fullmatch(r"(?:unix)?:(\d+)(?:\.\d+)?", display)
    program = ""
    if number:
        program = x_server_program(number.group(1))
    told = {}
    try:
        info = subprocess.run(["xdpyinfo"], env=env, capture_output=True, text=True, timeout=10, check=False).stdout
        told = dict(re.findall(r"^\s*(vendor string|vendor release number|dimensions|depth of root window):\s+(.*)$",
                               info, re.MULTILINE))
        if re.search(r"^\s+XWAYLAND$", info, re.MULTILINE) and not program:
            program = "Xwayland"
    except (OSError, subprocess.TimeoutExpired):
        pass
    parts = [program or "an X server not found among the processes"]
    if told.get("vendor string"):
        parts.append(f"{told['vendor string']} release {told.get('vendor release number', '?')}")
    if told.get("dimensions"):
        parts.append(f"screen {told['dimensions'].split()[0]}, depth {told.get('depth of root window', '?').split()[0]}")
    return f"display {display}: " + ", ".join(parts)


def x_server_program(number):
    """The program of the process listening on display `number`'s socket, with its id."""
    inodes = set()
    try:
        with open("/proc/net/unix", encoding="utf-8") as sockets:
            for line in sockets:
                fields = line.split()
                if len(fields) >= 8 and fields[-1].lstrip("@") == f"/tmp/.X11-unix/X{number}":
                    inodes.add(fields[6])
    except OSError:
        pass
    holders, named, servers = [], [], []  # servers: X servers whose command line names no display
    listening = {f"socket:[{inode}]" for inode in inodes}
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") in listening for fd in os.listdir(f"/proc/{pid}/fd")):
                holders.append(pid)
        except OSError:  # not ours to read, or gone
            pass
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                words = cmdline.read().split(b"\0")
            if os.path.basename(words[0]).startswith(b"X"):
                (named if f":{number}".encode() in words else servers).append(pid)
        except OSError:
            pass
    # A compositor (weston, mutter) holds the socket too and hands it to the Xwayland it starts.
    holders.sort(key=lambda pid: not x_named(pid))
    if holders:
        return describe_process(holders[0])
    if len(named) == 1:
        return describe_process(named[0])
    if not named and len(servers) == 1:  # Xorg under a display manager, say (-displayfd)
        return describe_process(servers[0]) + ", the only X server running"
    return ""


def x_named(pid):
    try:
        return os.path.basename(os.readlink(f"/proc/{pid}/exe")).startswith("X")
    except OSError:
        return False


def describe_process(pid):
    try:
        program = os.readlink(f"/proc/{pid}/exe")
    except OSError:  # another user's: its command line says
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as cmdline:
                program = os.fsdecode(cmdline.read().split(b"\0")[0])
        except OSError:
            return ""
    return f"{os.path.basename(program)} ({program}, process {pid})"


def sdl_packages(libraries):
    """Each mapped SDL library's version as it reports it (SDL_Linked_Version) and the package
    that installed it, where dpkg knows the file."""
    described = []
    for path in sorted(libraries, key=lambda path: "libSDL-1.2" not in path):  # SDL 1.2 first
        version = ""
        if "libSDL-1.2" in os.path.basename(path):
            # In a process of its own: loading a library runs its constructors.
            probe = ("import ctypes, sys; f = ctypes.CDLL(sys.argv[1]).SDL_Linked_Version; "
                     "f.restype = ctypes.POINTER(ctypes.c_uint8 * 3); print('.'.join(map(str, f().contents)))")
            try:
                done = subprocess.run([sys.executable, "-c", probe, path], capture_output=True, text=True,
                                      timeout=10, check=False)
                version = f"SDL {done.stdout.strip()}" if done.returncode == 0 and done.stdout.strip() else ""
            except (OSError, subprocess.TimeoutExpired):
                pass
        package = dpkg_package(path)
        described.append(", ".join(filter(None, [version, package or "not from a package dpkg knows"]))
                         + f" ({os.path.basename(path)})")
    return "; ".join(described) or "unknown"


def dpkg_package(path):
    """"package version" of the Debian package holding path, or ""."""
    try:
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True, timeout=10, check=False)
        if owner.returncode != 0:
            return ""
        package = owner.stdout.split(": ", 1)[0].strip()  # "libsdl1.2debian:amd64: /usr/lib/..."
        version = subprocess.run(["dpkg-query", "-W", "-f", "${Version}", package], capture_output=True, text=True,
                                 timeout=10, check=False)
        return f"{package} {version.stdout.strip()}".strip()
    except (OSError, subprocess.TimeoutExpired):
        return ""


def conditions():
    """What to record beside a figure: the date, commit, machine and load."""
    commit = source_commit()
    model = ""
    try:
        with open("/proc/cpuinfo", encoding="utf-8", errors="replace") as cpuinfo:
            model = next((line.split(":", 1)[1].strip() for line in cpuinfo
                          if line.startswith(("model name", "Model"))), "")
    except OSError:
        pass
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    return (f"date {date}; commit {commit or 'unknown (not a git checkout)'}; machine {model or platform.machine()}, "
            f"{os.cpu_count()} CPUs, {platform.machine()}; load average {loads()}")


def main(argv):
    args = parse_args(argv)
    try:
        check_ready(args)
    except NotReady as missing:
        print(f"measure_fps.py: {missing}", file=sys.stderr)
        return 2
    print(conditions())
    rates = {label: [] for label, _, _ in args.runs}
    healthy = True
    try:
        with XServer(display=args.display) as x:
            env = x.env()
            print(x_server(env))
            for _ in range(args.rounds):
                for label, program, assignments in args.runs:
                    run = run_once(program, assignments, args, env)
                    report_run(label, run)
                    rates[label].extend(run["rates"])
                    healthy = healthy and run["status"] == 0 and bool(run["rates"])
    except XError as error:
        print(f"measure_fps.py: {str(error).splitlines()[0]}", file=sys.stderr)
        return 2
    if len(args.runs) > 1 or args.rounds > 1:
        print(f"overall (load average now {loads()}):")
        values = list(rates.values())
        first = statistics.median(values[0]) if values[0] else 0
        for label, values in rates.items():
            ratio = f", {statistics.median(values) / first:.3f}x the first" if values and first else ""
            print(f"  {label}: {summary(values)}{ratio}")
    return 0 if healthy else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
