"""Runs CI's stages (.ci/stages.py) side by side with CTest; .ci/run is the command to type.

  python3 .ci/ci.py [--jobs N] [STAGE...]   the graph, or those stages and what they need
  python3 .ci/ci.py --stage NAME            one stage, as CTest runs it
  python3 .ci/ci.py --table                 the stages as a Markdown table (docs/ci.md)

The graph is written as build-ci/graph/CTestTestfile.cmake (one add_test per stage, with
FIXTURES_SETUP / FIXTURES_REQUIRED / FIXTURES_CLEANUP, RESOURCE_LOCK, TIMEOUT, and PROCESSORS
and COST from its cores and time limit) and run by `ctest -j N`, N the cores the run may use
unless --jobs says otherwise: CTest starts the longest stages first and never more than fit in
N cores, so on 2 cores they run one by one and on 15 a few side by side. A stage's builds and
tests use the cores it was given (CMAKE_BUILD_PARALLEL_LEVEL, CTEST_PARALLEL_LEVEL). A
JUnit report in build-ci/graph/junit.xml. Each stage's output goes to build-ci/logs/NAME.log
(its end is shown when it fails). The run ends with one table of every stage (status, start,
end, seconds) and exits 1 if any failed or did not run. Ctrl-C (or SIGTERM) stops every
stage, each undoing what it did, and then runs the cleanup stages.
"""

import argparse
import json
import os
import shlex
import signal
import subprocess
import sys
import threading
import time
import xml.etree.ElementTree as ET

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(TOP, ".ci"))
import stages as table  # noqa: E402  (the table beside this file)

GRAPH = os.path.join(TOP, "build-ci", "graph")
LOGS = os.path.join(TOP, "build-ci", "logs")
INTERRUPTED = os.path.join(GRAPH, "interrupted")
GRACE = 120  # seconds a stopped stage has to undo what it did before it is killed
STAGES = {row["name"]: row for row in table.STAGES}


def cmake_quote(text, as_list=False):
    """TEXT as one CMake argument; a list (as_list) keeps its ";" separators."""
    text = text.replace("\\", "\\\\").replace('"', '\\"').replace("$", "\\$")
    return '"' + (text if as_list else text.replace(";", "\\;")) + '"'


def selected(names):
    """The stages asked for, with every stage providing a fixture they need, and cleanups."""
    if not names:
        return [row["name"] for row in table.STAGES]
    unknown = [n for n in names if n not in STAGES]
    if unknown:
        sys.exit(f"ci.py: no stage {', '.join(unknown)} (the stages: {', '.join(STAGES)})")
    wanted, todo = set(), list(names)
    while todo:
        name = todo.pop()
        if name in wanted:
            continue
        wanted.add(name)
        for fixture in STAGES[name].get("needs", []):
            todo += [r["name"] for r in table.STAGES if fixture in (r.get("sets_up"), r.get("cleans_up"))]
    return [row["name"] for row in table.STAGES if row["name"] in wanted]


def write_graph(names):
    os.makedirs(GRAPH, exist_ok=True)
    for old in [INTERRUPTED, os.path.join(GRAPH, "junit.xml")]:
        if os.path.exists(old):
            os.remove(old)
    lines = ["# Written by .ci/ci.py from .ci/stages.py; run by ctest in this folder."]
    for name in names:
        row = STAGES[name]
        # The stage's runner keeps its time limit (and stops the whole stage); CTest's, a little
        # longer, is only there should the runner itself hang.
        props = {"TIMEOUT": str(row["minutes"] * 60 + GRACE + 60), "WORKING_DIRECTORY": TOP,
                 # CTest starts the stages whose cores fit in -j (the machine's), the longest first:
                 # on 2 cores they run one by one, on 15 a few side by side.
                 "PROCESSORS": str(stage_cores(row)), "COST": str(row["minutes"])}
        if row.get("needs"):
            props["FIXTURES_REQUIRED"] = ";".join(row["needs"])
        if row.get("sets_up"):
            props["FIXTURES_SETUP"] = row["sets_up"]
        if row.get("cleans_up"):
            props["FIXTURES_CLEANUP"] = row["cleans_up"]
        if row.get("holds"):
            props["RESOURCE_LOCK"] = ";".join(row["holds"])
        command = [sys.executable, os.path.abspath(__file__), "--stage", name]
        lines.append(f"add_test({name} {' '.join(cmake_quote(c) for c in command)})")
        lines.append(f"set_tests_properties({name} PROPERTIES "
                     + " ".join(f"{k} {cmake_quote(v, as_list=k != 'WORKING_DIRECTORY')}"
                                for k, v in props.items()) + ")")
    with open(os.path.join(GRAPH, "CTestTestfile.cmake"), "w") as f:
        f.write("\n".join(lines) + "\n")


def available_cores():
    """The processors this run may use (taskset's pinning counts, as nproc's does)."""
    return len(os.sched_getaffinity(0))


def stage_cores(row):
    return max(1, min(row.get("cores", 1), available_cores()))


def record(name):
    return os.path.join(GRAPH, "stages", name + ".json")


def run_stage(name):
    """One stage: its command, its output in its log, its times in its record."""
    row = STAGES[name]
    if os.path.exists(INTERRUPTED) and not row.get("cleans_up"):
        print(f"{name}: not started, the run was interrupted")
        return 1
    os.makedirs(LOGS, exist_ok=True)
    os.makedirs(os.path.dirname(record(name)), exist_ok=True)
    log_path = os.path.join(LOGS, name + ".log")
    started = time.time()
    with open(record(name), "w") as f:
        json.dump({"start": started, "pid": os.getpid()}, f)
    env = dict(os.environ, CI="true", DEBIAN_FRONTEND="noninteractive")
    # Its builds and tests use the cores it was given, so the stages beside it keep theirs.
    for level in ("CMAKE_BUILD_PARALLEL_LEVEL", "CTEST_PARALLEL_LEVEL"):
        env.setdefault(level, str(stage_cores(row)))
    with open(log_path, "wb") as log:
        # A session of its own: Ctrl-C reaches the stage through this process, which stops
        # it with SIGTERM, so its traps undo mounts and emulation; nothing is left running.
        child = subprocess.Popen(["bash", "-euo", "pipefail", "-c", row["command"]], cwd=TOP, env=env,
                                 stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                 start_new_session=True)

        def kill(signum):
            try:
                os.killpg(child.pid, signum)
            except ProcessLookupError:
                pass

        def stop(_signum=None, _frame=None):  # SIGTERM, then SIGKILL for what is left after GRACE
            kill(signal.SIGTERM)
            timer = threading.Timer(GRACE, kill, (signal.SIGKILL,))
            timer.daemon = True
            timer.start()
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, stop)
        timed_out = False
        try:
            status = child.wait(timeout=row["minutes"] * 60)
        except subprocess.TimeoutExpired:
            timed_out = True
            print(f"{name}: over its time limit of {row['minutes']} min; stopped")
            stop()
            status = child.wait()
        kill(signal.SIGKILL)  # whatever the stage left in its session (a stray server) ends with it
    ended = time.time()
    with open(record(name), "w") as f:
        json.dump({"start": started, "end": ended, "status": status, "timed_out": timed_out}, f)
    print(f"{name}: status {status} after {ended - started:.0f} s; the whole log: build-ci/logs/{name}.log")
    if status != 0:
        with open(log_path, errors="replace") as f:
            tail = f.readlines()[-80:]
        print("".join(tail), end="")
    return 0 if status == 0 else 1


def junit_results(path):
    results = {}
    try:
        for case in ET.parse(path).getroot().iter("testcase"):
            results[case.get("name")] = case.get("status")
    except (OSError, ET.ParseError):
        pass
    return results


def summary(names, run_started):
    junit = junit_results(os.path.join(GRAPH, "junit.xml"))
    rows, failed = [], False
    for name in names:
        try:
            with open(record(name)) as f:
                rec = json.load(f)
        except (OSError, ValueError):
            rec = {}
        if rec.get("start", 0) < run_started:
            rec = {}  # a record of an earlier run
        if rec.get("timed_out"):
            status = "timed out"
        elif "status" in rec:
            code = rec["status"]
            status = "passed" if code == 0 else f"failed ({code})" if code > 0 else f"stopped (signal {-code})"
        elif rec:
            status = "timed out" if junit.get(name) == "fail" else "stopped"
        else:
            status = "not run"
        failed |= status != "passed"
        start, end = rec.get("start"), rec.get("end")
        rows.append((name, status,
                     time.strftime("%H:%M:%S", time.gmtime(start)) if start else "-",
                     time.strftime("%H:%M:%S", time.gmtime(end)) if end else "-",
                     f"{end - start:.0f}" if start and end else "-"))
    head = ("stage", "status", "start (UTC)", "end (UTC)", "seconds")
    widths = [max(len(r[i]) for r in rows + [head]) for i in range(len(head))]
    print()
    for r in [head] + rows:
        print("  ".join(c.ljust(w) for c, w in zip(r, widths)).rstrip())
    print(f"the whole run: {time.time() - run_started:.0f} s, {'FAILED' if failed else 'passed'}")
    return 1 if failed else 0


def cleanup(names, run_started):
    """After an interrupted run: the cleanup stages CTest did not get to."""
    for name in names:
        try:
            with open(record(name)) as f:
                done = json.load(f).get("start", 0) >= run_started
        except (OSError, ValueError):
            done = False
        if STAGES[name].get("cleans_up") and not done:
            print(f"ci.py: interrupted; running {name}", flush=True)
            run_stage(name)


def run_graph(names, jobs):
    write_graph(names)
    run_started = time.time()
    command = ["ctest", "--test-dir", GRAPH, "-j", str(jobs or available_cores()),
               "--output-on-failure", "--output-junit", os.path.join(GRAPH, "junit.xml")]
    print("running:", shlex.join(command), flush=True)
    ctest = subprocess.Popen(command, start_new_session=True)
    interrupted = []

    def stop(signum, _frame):
        interrupted.append(signum)
        # No stage starts from now on but the cleanups; each running one is stopped by its
        # runner, which records it; then CTest runs the cleanups and ends.
        open(INTERRUPTED, "w").close()
        for name in names:
            try:
                with open(record(name)) as f:
                    rec = json.load(f)
                if "status" not in rec and rec.get("start", 0) >= run_started:
                    os.kill(rec["pid"], signal.SIGTERM)
            except (OSError, ValueError, KeyError):
                pass
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stop)
    ctest.wait()
    if interrupted:
        for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(signum, signal.SIG_IGN)  # the cleanup runs to its end
        cleanup(names, run_started)
    status = summary(names, run_started)
    return 130 if interrupted else status


def markdown_table():
    print("| stage | what it does | needs | holds alone | cores | time limit | command |")
    print("|---|---|---|---|---|---|---|")
    for row in table.STAGES:
        needs = ", ".join(row.get("needs", [])) or "-"
        if row.get("sets_up"):
            needs += f"; sets up {row['sets_up']}"
        if row.get("cleans_up"):
            needs += f"; undoes {row['cleans_up']}"
        command = f"`{row['command']}`" if len(row["command"]) < 80 else "(long: `.ci/stages.py`)"
        print(f"| {row['name']} | {row['what']} | {needs} | {', '.join(row.get('holds', [])) or '-'} "
              f"| {row.get('cores', 1)} | {row['minutes']} min | {command} |")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--stage", help="run this one stage (CTest calls it so)")
    parser.add_argument("--table", action="store_true", help="print the stages as a Markdown table")
    parser.add_argument("--jobs", type=int, help="cores the stages may take at once (default: the run's)")
    parser.add_argument("names", nargs="*", metavar="STAGE")
    args = parser.parse_args()
    if args.table:
        markdown_table()
        return 0
    if args.stage:
        return run_stage(args.stage)
    return run_graph(selected(args.names), args.jobs)


if __name__ == "__main__":
    sys.exit(main())
