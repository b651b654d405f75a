#!/usr/bin/env python3
"""The release: what it holds (ARTEFACTS, PACKAGES), how each file is made, and the names every
other script asks for. docs/release.md says what a release is; tools/release.sh is the command.

    python3 tools/release.py make              the release of the committed HEAD, into
                                               RELEASE_DIST/VERSION (root, Debian 12)
    python3 tools/release.py check-versions    only the check that the versions agree
    python3 tools/release.py version           the version, checked
    python3 tools/release.py files [signed]    every file of the folder's top, NAME<tab>WHAT
    python3 tools/release.py unsigned [signed] the names of those whose bytes the commit fixes
    python3 tools/release.py name KIND [VERSION]
                                               one file's name, by what makes it: source,
                                               debian-source, windows (tools/windows.sh)...
    python3 tools/release.py name deb SUITE ARCH   a package's
    python3 tools/release.py packages          the Debian packages, "SUITE ARCH TARGET" a line
    python3 tools/release.py debian-version SUITE [CHANGELOG]
                                               a Debian release's package version
    python3 tools/release.py stamp-changelog CHANGELOG SUITE
                                               that version's entry put on top of CHANGELOG
    python3 tools/release.py check DIR         the checks a release folder's own bytes allow

Run from anywhere; it works on the checkout it is in. Names come from here and nowhere else:
adding a file to a release is one row of ARTEFACTS (and, for a new kind of build, the tool
that makes it).
"""

import concurrent.futures
import datetime
import email.utils
import gzip
import hashlib
import os
import re
import shlex
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time
from dataclasses import dataclass

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))

# The Debian packages, in build order: (suite, architecture). The suites' Debian versions:
PACKAGES = [("bookworm", "amd64"), ("trixie", "amd64"), ("bookworm", "arm64"), ("bookworm", "armhf")]
SUITES = {"bookworm": 12, "trixie": 13}
FOR_ARCH = {
    "amd64": "{system} on a PC (64-bit x86)",
    "arm64": "{system} or 64-bit Raspberry Pi OS on 64-bit ARM (arm64)",
    "armhf": "{system} or 32-bit Raspberry Pi OS on 32-bit ARM (armhf)",
}


@dataclass(frozen=True)
class Artefact:
    """One file at the top of a release folder.

    name    its name: {version} the upstream version, {debian} the source package's, and
            for a package {deb} its Debian release's, {arch} its architecture
    what    one line for the release notes
    make    how it is made: source (git archive), debian-source (dpkg-source), deb SUITE ARCH
            (tools/deb.sh), build TOOL (TOOL run in the unpacked source archive, leaving the
            file in its dist/), notes, sums, signature, key
    checks  what checks it beyond SHA256SUMS, as docs/release.md says
    signed  only in a signed release
    """
    name: str
    what: str
    make: str
    checks: str
    signed: bool = False


ARTEFACTS = [
    Artefact("sprites-{version}.tar.gz",
             "the source: the commit's tree in one folder sprites-{version}/, with a file COMMIT naming the commit and its time",
             "source", "tested alone in a fresh Debian 12 root without git"),
    *[Artefact("sprites_{deb}_" + arch + ".deb",
               FOR_ARCH[arch].format(system=f"Debian {SUITES[suite]}"),
               f"deb {suite} {arch}", "built twice and compared; lintian; installed from apt/ and used")
      for suite, arch in PACKAGES],
    Artefact("sprites_{version}.orig.tar.gz",
             "the Debian source package's upstream tarball: sprites-{version}.tar.gz, byte for byte",
             "debian-source", "cmp with the source archive"),
    Artefact("sprites_{debian}.debian.tar.xz", "the Debian source package's debian/ folder",
             "debian-source", "made again by dpkg-buildpackage, byte for byte"),
    Artefact("sprites_{debian}.dsc", "the Debian source package (dpkg-source -x sprites_{debian}.dsc)",
             "debian-source", "lintian; built; autopkgtest"),
    Artefact("sprites-{version}-windows-x86_64.zip", "64-bit Windows: unpack it and run sprites.exe",
             "build tools/windows.sh", "tools/windows.sh: unit and window tests under Wine"),
    Artefact("sprites-{version}-web.zip",
             "the program in a browser: unpack it and serve the folder (python3 -m http.server)",
             "build tools/web.sh", "tests/web/browser_test.py, in CI's browser stage"),
    Artefact("RELEASE-NOTES.md", "what changed, and these files", "notes", "names the version"),
    Artefact("SHA256SUMS", "the SHA-256 of every other file here but SHA256SUMS.asc", "sums",
             "sha256sum -c, each file alone"),
    Artefact("SHA256SUMS.asc", "SHA256SUMS's detached signature", "signature",
             "gpgv with the key file; a detached armoured signature", signed=True),
    Artefact("sprites-archive-keyring.gpg", "the public key that signs SHA256SUMS and the apt repository",
             "key", "apt's signed-by, gpgv", signed=True),
]
BUILT_BY_TOOL = "build "
# Tools that build in their presets' folder of the tree (CMakePresets.json) rather than in
# BUILD_DIR: that folder is made a link to the tool's cache, so what they build once is kept.
PRESET_FOLDER = {"tools/windows.sh": "build-windows"}


def fail(message):
    print(f"release: {message}", file=sys.stderr)
    sys.exit(1)


def step(title):
    print(f"\n=== release: {title} ===", flush=True)


def read(path):
    with open(os.path.join(TOP, path), encoding="utf-8") as f:
        return f.read()


# --- the versions ---------------------------------------------------------------------------

def changelog_top(changelog=None):
    """(version, distribution) of debian/changelog's top entry: ("1.0.0-1", "unstable")."""
    with open(changelog or os.path.join(TOP, "debian/changelog"), encoding="utf-8") as f:
        first = f.readline()
    match = re.match(r"sprites \(([^)]*)\) ([^;]*);", first)
    return (match.group(1), match.group(2).strip()) if match else ("", "")


def news_sections(text=None):
    """NEWS.md's sections, newest first: (version, date, lines of the section after its title)."""
    sections = []
    for line in (read("NEWS.md") if text is None else text).split("\n"):
        if line.startswith("## "):
            match = re.match(r"## +(?:sprites +)?([0-9][0-9A-Za-z.+~-]*)(?: +\(([0-9-]+)\))?", line)
            sections.append([match.group(1) if match else "", match.group(2) if match else "", line, []])
        elif sections:
            sections[-1][3].append(line)
    return sections


def versions():
    """Each place that names the version: (what, the version it names)."""
    cmake = re.search(r"^project\(sprites VERSION ([^ )]*)", read("CMakeLists.txt"), re.M)
    debian = re.match(r"([^-]*)-[0-9]", changelog_top()[0])
    news = news_sections()
    return [("CMake's project() in CMakeLists.txt", cmake.group(1) if cmake else ""),
            ("the top entry of debian/changelog", debian.group(1) if debian else ""),
            ("NEWS.md's newest section", news[0][0] if news else "")]


def release_version():
    """The one version, or a refusal naming what disagrees (the version most places name is
    taken as meant, CMake's on a tie)."""
    places = versions()
    for what, value in places:
        if not value:
            fail(f"{what} names no version")
    values = [value for _, value in places]
    best = max(values, key=lambda v: (values.count(v), v == values[0]))
    differing = [f"{what} names {value}" for what, value in places if value != best]
    if differing:
        fail(f"the versions disagree: {'; '.join(differing)}; the others name {best}")
    if not re.fullmatch(r"[0-9]+(\.[0-9]+)*", best):
        fail(f"the version '{best}' is not of the form 1.2.3")
    # The AppStream metadata dates each release by NEWS.md; the manual page by the changelog.
    dated = news_sections()[0][1]
    with open(os.path.join(TOP, "debian/changelog"), encoding="utf-8") as f:
        trailer = next((line for line in f if line.startswith(" -- ")), "")
    when = trailer.rpartition(">  ")[2].strip()
    day = email.utils.parsedate_to_datetime(when).strftime("%Y-%m-%d") if when else ""
    if dated != day:
        fail(f"NEWS.md's newest section is dated {dated or 'nowhere'}, debian/changelog's top entry {day or 'never'}: "
             "a release has one date (## x.y.z (YYYY-MM-DD))")
    distribution = changelog_top()[1]
    if distribution == "UNRELEASED":
        fail("debian/changelog's top entry is UNRELEASED, a draft: finish it with dch --release (docs/release.md)")
    return best


def debian_version(suite, changelog=None):
    """The package version for that Debian release: 1.0.0-1~deb12u1 (~ sorts older first)."""
    if suite not in SUITES:
        fail(f"no Debian release '{suite}' (known: {', '.join(SUITES)})")
    return f"{changelog_top(changelog)[0]}~deb{SUITES[suite]}u1"


def stamp_changelog(changelog, suite):
    """Puts that Debian release's entry on top of CHANGELOG, dated a second after the one below
    it (an entry must be newer than the one before; the package's file times follow it)."""
    with open(changelog, encoding="utf-8") as f:
        text = f.read()
    trailer = next(line for line in text.split("\n") if line.startswith(" -- "))
    who, _, when = trailer.rpartition(">  ")
    date = rfc2822(email.utils.parsedate_to_datetime(when).timestamp() + 1)
    entry = (f"sprites ({debian_version(suite, changelog)}) {suite}; urgency=medium\n\n"
             f"  * Built for Debian {SUITES[suite]} ({suite}).\n\n{who}>  {date}\n\n")
    with open(changelog + ".new", "w", encoding="utf-8") as f:
        f.write(entry + text)
    os.replace(changelog + ".new", changelog)


def rfc2822(seconds):
    """A time as date -u -R writes it: Wed, 23 Dec 2026 10:00:01 +0000."""
    return email.utils.format_datetime(datetime.datetime.fromtimestamp(seconds, datetime.timezone.utc))


def names(version):
    return {"version": version, "debian": changelog_top()[0]}


def name_of(artefact, version):
    fields = names(version)
    if artefact.make.startswith("deb "):
        suite = artefact.make.split()[1]
        fields["deb"] = debian_version(suite)
    return artefact.name.format(**fields)


def tool_name(artefact):
    """The short name of the tool that builds it (windows: build tools/windows.sh), or None."""
    if not artefact.make.startswith(BUILT_BY_TOOL):
        return None
    return os.path.basename(artefact.make[len(BUILT_BY_TOOL):]).split(".")[0]


def listed(signed):
    return [a for a in ARTEFACTS if signed or not a.signed]


def deb_name(suite, arch, version):
    for a in ARTEFACTS:
        if a.make == f"deb {suite} {arch}":
            return name_of(a, version)
    fail(f"no package for {suite} {arch} in the release")


# --- making it ------------------------------------------------------------------------------

def run(*command, **options):
    """A command that must succeed; its output goes where ours does."""
    sys.stdout.flush()
    subprocess.run(command, check=True, **options)


def output(*command, **options):
    return subprocess.run(command, check=True, capture_output=True, text=True, **options).stdout


class Builds:
    """Commands run side by side, each in a process group of its own with its output in a log;
    stopped, group and all, when the release stops."""

    def __init__(self, logs):
        self.logs = logs
        self.running = set()
        self.stopping = False
        self.lock = threading.Lock()  # a build starts, or the builds stop: not both at once

    def one(self, title, command, env):
        log = os.path.join(self.logs, re.sub(r"[^a-z0-9\n]", "-", title.lower())[:60] + ".log")
        started = time.monotonic()
        with open(log, "w", encoding="utf-8") as out:
            with self.lock:
                if self.stopping:
                    return title, log, 130
                process = subprocess.Popen(command, stdout=out, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL,
                                           env=env, start_new_session=True)
                self.running.add(process)
            status = process.wait()
            self.running.discard(process)
            out.write(f"({round(time.monotonic() - started)} s)\n")
        return title, log, status

    def all(self, builds, parallel):
        os.makedirs(self.logs, exist_ok=True)
        pool = concurrent.futures.ThreadPoolExecutor(max_workers=len(builds) if parallel else 1)
        try:
            results = list(pool.map(lambda b: self.one(*b), builds))
        except BaseException:
            # Stopped (a signal, say): the builds go first, so the pool's threads can end.
            self.stop()
            raise
        finally:
            pool.shutdown(cancel_futures=True)
        failed = []
        for title, log, status in results:
            step(f"{title} (log: {log})")
            with open(log, encoding="utf-8", errors="replace") as f:
                lines = f.readlines()
            sys.stdout.write("".join(lines[-25 if status == 0 else -80:]))
            if status != 0:
                failed.append(title)
        if failed:
            fail(f"failed: {' '.join(failed)}")

    def stop(self):
        with self.lock:
            self.stopping = True
            running = list(self.running)
        for process in running:
            try:
                os.killpg(process.pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        for process in running:
            process.wait()


def gpg_ready():
    """GnuPG installed first where it is missing, so that a key is judged by a keyring and not by
    a missing program; with it what the packages' builds need on the host (mmdebstrap, mount),
    which they would otherwise each install side by side, on apt's lock."""
    # Its output (debconf's notes on a fresh system, say) is shown only when it fails.
    done = subprocess.run(["bash", "-c", '. tools/lib/apt.sh && apt_install_missing --no-install-recommends "$@"',
                           "apt", "dpkg-dev", "apt-utils", "gnupg", "xz-utils", "mmdebstrap", "mount"], cwd=TOP, capture_output=True, text=True)
    if done.returncode != 0:
        sys.stderr.write(done.stdout + done.stderr)
        raise subprocess.CalledProcessError(done.returncode, "apt_install_missing")


def make():
    os.chdir(TOP)
    if os.geteuid() != 0:
        fail("needs root: the packages are built in fresh Debian roots (mmdebstrap, chroot, mount)")
    release = {}
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            key, _, value = line.strip().partition("=")
            release[key] = value.strip('"')
    if release.get("ID") != "debian" or release.get("VERSION_ID") != "12":
        fail(f"needs a Debian 12 host, not {release.get('PRETTY_NAME', 'unknown')} "
             "(the Windows build uses Debian 12's cross toolchain and SDL source)")
    top = subprocess.run(["git", "rev-parse", "--show-toplevel"], capture_output=True, text=True)
    if top.returncode != 0 or os.path.realpath(top.stdout.strip()) != os.path.realpath(TOP):
        fail(f"{TOP} is not a git checkout: run it in a clone of the commit to release")
    if output("git", "status", "--porcelain"):
        fail("the checkout has uncommitted changes or untracked files (git status): a release is made from a commit, in a clean clone")
    version = release_version()
    dist = os.environ.get("RELEASE_DIST") or "dist"
    final = os.path.join(dist, version)
    if os.path.lexists(final):
        fail(f"{final} exists already: a release is never overwritten (remove it to make it again)")
    try:
        gpg_ready()
    except subprocess.CalledProcessError:
        fail("cannot install apt, dpkg-dev, apt-utils, gnupg and xz-utils")
    key = os.environ.get("SPRITES_SIGNING_KEY", "")
    if key and subprocess.run(["gpg", "--batch", "--list-secret-keys", "--", key],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode != 0:
        fail(f"SPRITES_SIGNING_KEY names no secret key of the GnuPG keyring in {os.environ.get('GNUPGHOME', '~/.gnupg')}: {key}")

    commit = output("git", "rev-parse", "HEAD").strip()
    epoch = output("git", "log", "-1", "--format=%ct").strip()
    os.environ["SOURCE_DATE_EPOCH"] = epoch
    cache = os.path.abspath(os.environ.get("RELEASE_CACHE") or "build-dist")
    os.makedirs(cache, exist_ok=True)
    os.makedirs(dist, exist_ok=True)
    started = time.monotonic()
    stamp = time.strftime("%Y-%m-%dT%H:%M:%SZ", time.gmtime(int(epoch)))
    print(f"release: sprites {version}, commit {commit} ({stamp})")
    if key:
        fingerprint = next((line.split(":")[9] for line in output(
            "gpg", "--batch", "--with-colons", "--list-secret-keys", "--", key).splitlines()
            if line.startswith("fpr:")), "")
        print(f"release: signed with {key} ({fingerprint})")
    else:
        print("release: unsigned: no SPRITES_SIGNING_KEY, so no SHA256SUMS.asc and an apt repository apt will not trust")

    # Everything is made in a temporary sibling of the final folder, renamed at the end.
    for old in os.listdir(dist):
        if old.startswith(f".{version}.partial."):
            shutil.rmtree(os.path.join(dist, old))  # left by an interrupted run
    tmp = os.path.abspath(tempfile.mkdtemp(prefix=f".{version}.partial.", dir=dist))
    os.chmod(tmp, 0o755)
    builds = Builds(os.path.join(cache, "logs"))

    def stopped(signum, _frame):
        raise SystemExit(128 + signum)
    for signum in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(signum, stopped)
    done = False
    try:
        made(version, commit, epoch, key, cache, tmp, builds)
        os.rename(tmp, final)
        done = True
    finally:
        if not done:
            # Builds still running are stopped first, so none writes into the folder as it goes.
            builds.stop()
            shutil.rmtree(tmp, ignore_errors=True)
            print(f"release: stopped; nothing was written to {final}", file=sys.stderr)
    shutil.rmtree(os.path.join(cache, "work"), ignore_errors=True)
    step(f"done in {round(time.monotonic() - started)} s: {final}")
    run("ls", "-lR", final)


def made(version, commit, epoch, key, cache, tmp, builds):
    """Every file of the release into TMP."""
    name = f"sprites-{version}"  # the archive's one folder
    step("the source archive")
    archive = os.path.join(tmp, next(name_of(a, version) for a in ARTEFACTS if a.make == "source"))
    # git archive gives every file the commit's time, owner root and the commit's modes (umask
    # 022, whatever git's configuration says), in the commit's order; gzip -n leaves out the
    # name and time of its own.
    note = (f"# The commit this source archive was made from, and its time (seconds since 1970).\n"
            f"commit {commit}\ntime {epoch}\n")
    with open(archive, "wb") as out:
        git = subprocess.Popen(["git", "-c", "tar.umask=0022", "archive", "--format=tar", f"--prefix={name}/",
                                f"--add-virtual-file={name}/COMMIT:{note}", "HEAD"], stdout=subprocess.PIPE)
        run("gzip", "-n", "-9", stdin=git.stdout, stdout=out)
        git.stdout.close()
        if git.wait() != 0:
            fail("git archive failed")
    entries = output("tar", "-tzf", archive).count("\n")
    print(f"{name}.tar.gz: {entries} entries, {os.path.getsize(archive)} bytes")
    work = os.path.join(cache, "work")
    shutil.rmtree(work, ignore_errors=True)
    os.makedirs(work)
    run("tar", "-C", work, "-xzf", archive)
    unpacked = os.path.join(work, name)
    with open(os.path.join(unpacked, "COMMIT"), encoding="utf-8") as f:
        if f"commit {commit}\n" not in f.read():
            fail(f"the unpacked archive does not name commit {commit}")

    step("the Debian source package")
    # Non-native: the upstream tarball is the source archive itself, and the Debian part is its
    # debian/ folder, as dpkg-source makes them from a copy of the tree untouched by any build.
    source = os.path.join(work, "source")
    os.makedirs(source)
    shutil.copyfile(archive, os.path.join(source, f"sprites_{version}.orig.tar.gz"))
    run("tar", "-C", source, "-xzf", archive)
    # dpkg-source dates the debian/ tarball's files by the changelog's top entry, as a build of
    # the source package does (the commit's time would not survive dpkg-source -x and -b).
    plain = {k: v for k, v in os.environ.items() if k != "SOURCE_DATE_EPOCH"}
    run("dpkg-source", "-b", name, cwd=source, env=plain)
    for a in ARTEFACTS:
        if a.make == "debian-source":
            shutil.copyfile(os.path.join(source, name_of(a, version)), os.path.join(tmp, name_of(a, version)))

    # The packages, then the tools' builds, each group side by side, logs printed in order.
    parallel = os.environ.get("RELEASE_PARALLEL", "1") != "0"
    native = output("dpkg", "--print-architecture").strip()
    debs = []
    for a in ARTEFACTS:
        if a.make.startswith("deb "):
            _, suite, arch = a.make.split()
            title = name_of(a, version) + ("" if arch == native else " (cross-built)")
            command = ["bash", "tools/deb.sh", suite] + ([] if arch == native else [arch])
            debs.append((title, command, dict(os.environ, DEB_SOURCE=archive, DEB_OUT=tmp)))
    builds.all(debs, parallel)
    tools = []
    for a in ARTEFACTS:
        if a.make.startswith(BUILT_BY_TOOL):
            tool = a.make[len(BUILT_BY_TOOL):]
            made_file = shlex.quote(f"dist/{name_of(a, version)}")
            kept = os.path.join(cache, tool_name(a))
            env = dict(os.environ, BUILD_DIR=kept)
            link = ""
            if tool in PRESET_FOLDER:
                del env["BUILD_DIR"]
                os.makedirs(kept, exist_ok=True)
                link = f"ln -sfn {shlex.quote(kept)} {shlex.quote(PRESET_FOLDER[tool])} && "
            script = (f"cd {shlex.quote(unpacked)} && {link}bash {shlex.quote(tool)} && "
                      f"cp {made_file} {shlex.quote(tmp)}/")
            tools.append((f"{name_of(a, version)}, by {tool} in the unpacked source archive", ["bash", "-c", script],
                          env))
    # What each tool installs, installed first and one at a time: two apt-gets side by side
    # fail on apt's lock (its package lists' lock has no wait).
    for a in ARTEFACTS:
        if a.make.startswith(BUILT_BY_TOOL):
            run("bash", os.path.join(unpacked, a.make[len(BUILT_BY_TOOL):]), "--packages")
    builds.all(tools, parallel)

    signed = bool(key)
    suites = apt_repository(version, epoch, key, work, tmp)

    step("RELEASE-NOTES.md, SHA256SUMS")
    if signed:
        # The public key alone, as apt's signed-by and gpgv read it.
        with open(os.path.join(tmp, "sprites-archive-keyring.gpg"), "wb") as out:
            run("gpg", "--batch", "--export", "--export-options", "export-minimal", "--", key, stdout=out)
    with open(os.path.join(tmp, "RELEASE-NOTES.md"), "w", encoding="utf-8") as out:
        out.write(release_notes(version, commit, signed, suites))
    # Bare names, so that any one file downloaded beside it is checked alone (--ignore-missing).
    present = sorted((f for f in os.listdir(tmp) if os.path.isfile(os.path.join(tmp, f))), key=os.fsencode)
    sums = "".join(f"{sha256(os.path.join(tmp, f))}  {f}\n" for f in present)
    with open(os.path.join(tmp, "SHA256SUMS"), "w", encoding="utf-8") as out:
        out.write(sums)
    sys.stdout.write(sums)
    if signed:
        sign(key, os.path.join(tmp, "SHA256SUMS.asc"), os.path.join(tmp, "SHA256SUMS"), "--armor", "--detach-sign")
    expected = sorted(name_of(a, version) for a in listed(signed))
    present = sorted(f for f in os.listdir(tmp) if f != "apt")
    if present != expected:
        fail(f"the folder holds {' '.join(present)}, not {' '.join(expected)} (tools/release.py)")
    for where, dirs, files in os.walk(tmp):
        for d in dirs:
            os.chmod(os.path.join(where, d), 0o755)
        for f in files:
            os.chmod(os.path.join(where, f), 0o644)


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def sign(key, out, data, *how):
    """DATA signed with the signing key, SHA-512."""
    run("gpg", "--batch", "--yes", "--local-user", key, "--digest-algo", "SHA512", *how, "--output", out, data)


def apt_repository(version, epoch, key, work, tmp):
    """apt/pool/SUITE/ holds the packages of that Debian release, apt/dists/SUITE/ their indexes
    and Release (InRelease and Release.gpg: signed), made with apt-ftparchive and dated as the
    commit. Returns the suites, in the packages' order."""
    step("the apt repository")
    repo = os.path.join(tmp, "apt")
    plain = ["-o", "APT::FTPArchive::MD5=false", "-o", "APT::FTPArchive::SHA1=false"]
    suites = list(dict.fromkeys(suite for suite, _ in PACKAGES))
    for suite in suites:
        archs = sorted((arch for s, arch in PACKAGES if s == suite), key=os.fsencode)
        os.makedirs(os.path.join(repo, "pool", suite))
        for arch in archs:
            shutil.copyfile(os.path.join(tmp, deb_name(suite, arch, version)),
                            os.path.join(repo, "pool", suite, deb_name(suite, arch, version)))
            index = os.path.join(repo, "dists", suite, "main", f"binary-{arch}")
            os.makedirs(index)
            with open(os.path.join(index, "Packages"), "w", encoding="utf-8") as out:
                run("apt-ftparchive", *plain, "--arch", arch, "packages", f"pool/{suite}", cwd=repo, stdout=out)
            run("gzip", "-n", "-9", "-k", os.path.join(index, "Packages"))
        field = "APT::FTPArchive::Release::"
        date = rfc2822(int(epoch))
        options = {"Origin": "sprites", "Label": "sprites", "Suite": suite, "Codename": suite,
                   "Architectures": " ".join(archs), "Components": "main",
                   "Description": f"sprites {version} for Debian {SUITES[suite]}", "Date": date}
        settings = [arg for name, value in options.items() for arg in ("-o", f"{field}{name}={value}")]
        release = os.path.join(repo, "dists", suite, "Release")
        with open(os.path.join(work, "Release"), "w", encoding="utf-8") as out:
            run("apt-ftparchive", *plain, *settings, "release", os.path.join(repo, "dists", suite), stdout=out)
        shutil.move(os.path.join(work, "Release"), release)
        if key:
            sign(key, os.path.join(repo, "dists", suite, "InRelease"), release, "--clearsign")
            sign(key, os.path.join(repo, "dists", suite, "Release.gpg"), release, "--armor", "--detach-sign")
        print(f"{suite}: {' '.join(archs)}")
    return suites


def release_notes(version, commit, signed, suites):
    """NEWS.md's section of the version, then every file and what it is."""
    section = news_sections()[0]
    lines = [f"# sprites {re.sub(r'^## +', '', section[2])}"] + section[3]
    if lines[-1] == "":
        lines.pop()
    text = "\n".join(lines) + "\n"
    text += f"\n## Files\n\nFrom commit {commit}; how to install them and check a download: the README.\n\n"
    fields = names(version)
    for a in listed(signed):
        text += f"- `{name_of(a, version)}`: {a.what.format(**fields)}\n"
    text += f"- `apt/`: an apt repository of the Debian packages, suites {', '.join(suites)}\n"
    return text


# --- checks of a release's own bytes --------------------------------------------------------

def check(folder):
    """What the folder's bytes alone show: the package pages stay uncompressed; every gzip file
    of apt/ has no name and no time in its header; InRelease is clear-signed, Release.gpg and
    SHA256SUMS.asc detached. Prints what it checked; fails at the first that does not hold."""
    problems = []
    version = release_version()
    for suite, arch in PACKAGES:
        deb = os.path.join(folder, deb_name(suite, arch, version))
        listing = output("dpkg-deb", "-c", deb)
        squeezed = re.findall(r"\./usr/share/doc/sprites/\S+\.md\.gz", listing)
        if squeezed:
            problems.append(f"{os.path.basename(deb)} holds compressed pages, which the command cannot name: {' '.join(squeezed)}")
    for where, _, files in os.walk(os.path.join(folder, "apt")):
        for f in files:
            path = os.path.join(where, f)
            with open(path, "rb") as stream:
                data = stream.read()
            head, text = data[:10], data[:64]
            rel = os.path.relpath(path, folder)
            if f.endswith(".gz"):
                if len(head) < 10 or head[:2] != b"\x1f\x8b" or head[3] & 0x08 or head[4:8] != b"\0\0\0\0":
                    problems.append(f"{rel}: its gzip header holds a name or a time (gzip -n makes it without)")
                else:
                    try:
                        gzip.decompress(data)
                    except (OSError, EOFError) as error:
                        problems.append(f"{rel}: not a whole gzip file ({error})")
            if f == "InRelease" and not text.startswith(b"-----BEGIN PGP SIGNED MESSAGE-----"):
                problems.append(f"{rel}: not a clear-signed Release (apt reads InRelease as one)")
            if f == "Release.gpg" and not text.startswith(b"-----BEGIN PGP SIGNATURE-----"):
                problems.append(f"{rel}: not a detached armoured signature")
    asc = os.path.join(folder, "SHA256SUMS.asc")
    if os.path.exists(asc):
        with open(asc, "rb") as stream:
            if not stream.read(64).startswith(b"-----BEGIN PGP SIGNATURE-----"):
                problems.append("SHA256SUMS.asc: not a detached armoured signature (the README's gpgv line checks one)")
    if problems:
        fail("; ".join(problems))
    print(f"release: {folder}: the pages uncompressed, apt/'s gzip headers without name or time, "
          "InRelease clear-signed, the other signatures detached")


# --- the command line -----------------------------------------------------------------------

def main(argv):
    command, args = (argv[0], argv[1:]) if argv else ("", [])
    if command == "make" and not args:
        make()
    elif command == "check-versions" and not args:
        version = release_version()
        print(f"release: version {version} in CMakeLists.txt, debian/changelog and NEWS.md")
    elif command == "version" and not args:
        print(release_version())
    elif command in ("files", "unsigned") and args in ([], ["signed"]):
        version = release_version()
        for a in listed(bool(args)):
            if command == "files":
                print(f"{name_of(a, version)}\t{a.what.format(**names(version))}")
            elif a.make not in ("signature", "key"):
                print(name_of(a, version))
    elif command == "name" and args[:1] == ["deb"] and len(args) == 3:
        print(deb_name(args[1], args[2], release_version()))
    elif command == "name" and len(args) in (1, 2):
        version = args[1] if len(args) == 2 else release_version()
        found = [a for a in ARTEFACTS if a.make == args[0] or tool_name(a) == args[0]]
        if len(found) != 1:
            fail(f"no one release file made by '{args[0]}'")
        print(name_of(found[0], version))
    elif command == "packages" and not args:
        native = output("dpkg", "--print-architecture").strip()
        for suite, arch in PACKAGES:
            print(suite, arch, suite if arch == native else f"{suite}:{arch}")
    elif command == "debian-version" and len(args) in (1, 2):
        print(debian_version(*args))
    elif command == "stamp-changelog" and len(args) == 2:
        stamp_changelog(*args)
    elif command == "check" and len(args) == 1:
        check(args[0])
    else:
        print(__doc__.strip().split("\n\n")[1], file=sys.stderr)
        return 2
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
