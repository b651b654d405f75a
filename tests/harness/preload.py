"""What the tests preload into the program (the trace shim, tests/helpers): a copy that any
user can read under a path that LD_PRELOAD takes whole, and the word that it did load.

ld.so splits LD_PRELOAD at spaces and colons, and reads the library as the user the process
runs as: from a build folder under "~/my projects", or one inside a home of mode 0700 when the
program runs as another user, the library is dropped with no more than a line on stderr, and a
test waiting for what it would have done waits in vain. So the tests preload a copy made in a
fresh folder of the system's temporary space (one whose path has neither, that every user may
pass through, not mounted noexec), and the shim, given SPRITES_SHIM_LOG, writes a line there as
it loads. A run is told the shim did not load from ld.so's complaint or from the process ending
without that line, at once, never by waiting out a time limit.

    shim = preloadable("build/tests/helpers/trace_shim.so")   # the same copy for the whole run
    env = {"LD_PRELOAD": shim, "SPRITES_SHIM_LOG": log, ...}
    reason = not_preloaded(written(stderr_file))               # ld.so's line, or None
    announced(log)                                             # True once the shim has loaded

As a command: COMMAND run with the copy preloaded, its stderr passed on, ended at once (status
1, the reason on stderr) if the shim does not load; otherwise COMMAND's status:

    python3 tests/harness/preload.py SHIM -- COMMAND [ARGUMENT...]

Only the standard library, so that it also runs as a script.
"""

import atexit
import os
import shutil
import stat
import subprocess
import sys
import tempfile
import threading

# What ld.so prints (on stderr, and nothing else) for each LD_PRELOAD item it cannot load.
LD_SO_COMPLAINT = b"from LD_PRELOAD cannot be preloaded"
# Characters ld.so splits LD_PRELOAD at (and whitespace, to be safe).
SEPARATORS = " :\t\n"

_copies = {}
_copies_lock = threading.Lock()


def _fit_for_everyone(folder):
    """True when folder's real path has no LD_PRELOAD separator and no character outside
    printable ASCII, every user may pass through every folder on it, this process may write
    there, and programs may be mapped from it (not mounted noexec)."""
    folder = os.path.realpath(folder)
    if any(c in SEPARATORS or not " " <= c <= "~" for c in folder) or not os.path.isdir(folder):
        return False
    if not os.access(folder, os.W_OK | os.X_OK) or os.statvfs(folder).f_flag & os.ST_NOEXEC:
        return False
    path = folder
    while True:
        if not os.stat(path).st_mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def shared_temp_root():
    """A folder for what another user, or ld.so, must read: the first of the temporary folder,
    /tmp, /var/tmp and /dev/shm that suits (see _fit_for_everyone)."""
    candidates = [tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"]
    for folder in candidates:
        if _fit_for_everyone(folder):
            return os.path.realpath(folder)
    raise RuntimeError(f"none of {candidates} can hold a library to preload (a path without spaces or "
                       "colons that every user may pass through, not mounted noexec)")


def preloadable(library):
    """The path of a private copy of library that LD_PRELOAD takes whole and every user can
    read, made on first use and removed when this process ends."""
    library = os.path.abspath(library)
    with _copies_lock:
        return _copies.get(library) or _copy(library)


def _copy(library):
    folder = tempfile.mkdtemp(prefix="sprites-preload-", dir=shared_temp_root())
    atexit.register(shutil.rmtree, folder, ignore_errors=True)
    os.chmod(folder, 0o755)
    # The file's own name may hold a separator too; the copy's does not.
    copy = os.path.join(folder, "".join("_" if c in SEPARATORS or not " " <= c <= "~" else c
                                        for c in os.path.basename(library)))
    shutil.copyfile(library, copy)
    os.chmod(copy, 0o644)
    _copies[library] = copy
    return copy


def written(file):
    """All a child process has written so far to file (its stdout or stderr, a file it shares
    the offset of), read without moving that offset: a seek here would have its next write
    land over what it wrote before."""
    return os.pread(file.fileno(), os.fstat(file.fileno()).st_size, 0)


def not_preloaded(stderr):
    """ld.so's complaint about an LD_PRELOAD item it dropped, as text, or None."""
    for line in stderr.splitlines():
        if LD_SO_COMPLAINT in line:
            return line.decode(errors="replace").strip()
    return None


def announced(log):
    """True once the shim has written, in its log, that it loaded."""
    try:
        with open(log, "rb") as f:
            return any(line.startswith(b"loaded ") for line in f)
    except FileNotFoundError:
        return False


def main(argv):
    if len(argv) < 3 or argv[1] != "--":
        print("usage: preload.py SHIM -- COMMAND [ARGUMENT...]", file=sys.stderr)
        return 2
    shim, command = argv[0], argv[2:]
    with tempfile.TemporaryDirectory(prefix="sprites-preload-log-") as folder:
        log = os.path.join(folder, "shim.log")
        env = {**os.environ, "LD_PRELOAD": preloadable(shim), "SPRITES_SHIM_LOG": log}
        proc = subprocess.Popen(command, env=env, stderr=subprocess.PIPE)
        dropped = []

        def pass_on():  # stderr goes on to ours, line by line, and is read for ld.so's complaint
            for line in proc.stderr:
                sys.stderr.buffer.write(line)
                sys.stderr.buffer.flush()
                reason = not_preloaded(line)
                if reason and not dropped:
                    dropped.append(reason)
                    proc.kill()

        reader = threading.Thread(target=pass_on)
        reader.start()
        status = proc.wait()
        reader.join()
        if dropped:
            print(f"preload.py: the shim did not load: {dropped[0]}", file=sys.stderr)
            return 1
        if not announced(log):
            print(f"preload.py: {command[0]} ended (status {status}) without loading the shim", file=sys.stderr)
            return 1
        return status if status >= 0 else 128 - status


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
