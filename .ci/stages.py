"""CI's stages, as data: .ci/ci.py turns this table into a CTest graph and runs it.

Each stage is one row:
  name      what the run's table and CTest call it
  command   run by bash -euo pipefail from the top of the checkout, with CI=true
  needs     fixtures it requires: "host" (the host's packages, installed once by "packages",
            the only stage that changes them, which also registers qemu-user for the run)
  sets_up   the fixture this stage provides (FIXTURES_SETUP), if any
  cleans_up the fixture this stage undoes (FIXTURES_CLEANUP), if any
  holds     resources it holds alone (CTest's RESOURCE_LOCK): a port, a device, a folder
            two stages must not share
  minutes   its time limit (and how long it may take: CTest starts the longest first)
  cores     how many of the machine's cores it keeps busy (default 1): CTest runs side by side
            only stages whose cores fit in the run's, each building and testing with its own
  what      one line for the table in docs/ci.md

A stage that needs nothing of another runs beside it. Adding a stage is one row here and
its command.
"""

# The packages CI installs on the host before anything else, beyond those the scripts below
# name themselves (tools/install_deps.sh --ci, tools/windows.sh and tests/pictures/fuzz.sh
# are asked with --packages): the original SDL 1.2.15 with the compat runtime beside it;
# the release's signing (gnupg), its clones (git), what tools/release.sh installs; the fresh
# roots (mmdebstrap, and mount: a minimal Debian has none) and their emulation (arch-test,
# qemu-user-static; binfmt-support would register every interpreter for good, so it is left
# out).
HOST_PACKAGES = [
    "libsdl1.2-dev", "libsdl1.2debian", "libsdl1.2-compat",
    "gnupg", "git", "dpkg-dev", "apt-utils", "xz-utils",
    "mmdebstrap", "mount", "arch-test", "qemu-user-static",
]

# The architectures the run emulates: .ci/arm64, and the release's arm64 and armhf packages
# checked in roots of their own (.ci/deb).
EMULATED = ["arm64", "armhf"]

STAGES = [
    # Emulation is registered here too, not in a stage of its own: between two stages CTest
    # would fill the cores with short stages and start the release, the longest, last.
    dict(name="packages", sets_up="host", minutes=30,
         command=". tools/lib/apt.sh && apt_install_missing --no-install-recommends " + " ".join(HOST_PACKAGES)
                 + " && bash tools/install_deps.sh --ci && bash tools/windows.sh --packages && "
                 "bash tests/pictures/fuzz.sh --packages && bash tools/web.sh --packages && "
                 "bash .ci/binfmt.sh on build-ci/binfmt.state " + " ".join(EMULATED),
         what="the host's packages, once: every later stage only uses them; and qemu-user for "
              + " and ".join(EMULATED) + " programs, unless the host runs them already"),
    dict(name="clang", needs=["host"], minutes=20, cores=3,
         command="PRESET=clang bash tools/test.sh",
         what="the `clang` preset: clang++, warnings as errors; the unit tests"),
    dict(name="lint", needs=["host"], minutes=20, cores=3,
         command="bash tools/lint.sh",
         what="`tools/lint.sh`: clang-format, clang-tidy, cmake-lint, shellcheck, pyflakes3, the fault pass"),
    dict(name="asan", needs=["host"], minutes=30, cores=4,
         command="PRESET=asan bash tools/test.sh",
         what="the `asan` preset: AddressSanitizer + UBSan; unit, window and bad-picture tests"),
    dict(name="tsan", needs=["host"], minutes=30, cores=4,
         command="PRESET=tsan bash tools/test.sh",
         what="the `tsan` preset: ThreadSanitizer; unit and window tests"),
    dict(name="fuzz", needs=["host"], minutes=40, cores=3,
         command="bash tests/pictures/fuzz.sh 60 all",
         what="SDL 1.2.15 and SDL2 built instrumented, 60 s of libFuzzer on the picture path against each"),
    dict(name="compat", needs=["host"], minutes=30, cores=4,
         command="PRESET=compat bash tools/test.sh",
         what="the `compat` preset: every test, built against `libsdl1.2-compat-dev` unpacked aside"),
    dict(name="debian13", needs=["host"], minutes=40, cores=3,
         command="bash .ci/debian13",
         what="`.ci/debian13`: a fresh Debian 13 root: the test command as root and as a user, clang, lint"),
    dict(name="release", needs=["host"], minutes=60, cores=6,
         # The page's SDL for WebAssembly is the browser stage's, made once by whichever asks
         # first (the other waits on its lock): the release's web zip is built from it.
         command='SPRITES_WEB_SDL_CACHE="$PWD/build-web/sdl" bash .ci/release',
         what="`.ci/release`: the release signed with a throwaway key, and every check of it (docs/release.md)"),
    dict(name="arm64", needs=["host"], minutes=60, cores=3,
         command="bash .ci/arm64",
         what="`.ci/arm64`: a fresh Debian 12 arm64 root under qemu-user, the `emulated` preset's test command"),
    dict(name="web", needs=["host"], minutes=30, cores=3,
         command="bash tools/web.sh --test",
         what="`tools/web.sh --test`: the page built for WebAssembly, and the browser test in headless Chromium"),
    dict(name="binfmt-off", cleans_up="host", minutes=2,
         command="bash .ci/binfmt.sh off build-ci/binfmt.state",
         what="the emulation `packages` registered, removed again (also after Ctrl-C)"),
]
