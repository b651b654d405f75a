#!/usr/bin/env bash
# Installs what building and running the program needs, builds the program alone in Release
# (no tests) and runs it from data/, where its pictures are. Before starting it, checks what
# would keep it from showing its window (the display, SDL_VIDEODRIVER, each picture: the
# installed command's checks, sprites_check, over linux/checks.cpp) and says which in
# one line; when it ends with status 1 all the same, says in one line what usually causes that.
# SDL's own output (the text-mode fallback's terminal codes, say) goes to a log file, not to
# the terminal. The exit status is the program's. It builds in build/, through the run presets
# (CMakePresets.json); a folder configured here has no tests in it (bash tools/test.sh adds them).
set -euo pipefail
cd "$(dirname "$0")/.."
build=build  # the run preset's folder

say() { echo "run.sh: $*" >&2; }

bash tools/install_deps.sh --run

# --- the build ---------------------------------------------------------------------------

mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/run-build.log
say "building $build/sprites (the build's output: $log)"
# The run preset (no tests) configures a new folder only: one the test command configured
# keeps its tests, and the build step configures again by itself when CMake's files change.
# The run build preset makes the program and sprites_check.
if ! { { [ -f "$build/CMakeCache.txt" ] || cmake --preset run; } &&
       cmake --build --preset run -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "the build failed; the whole log is $log"
    exit 1
fi

# --- what would keep the window from showing ---------------------------------------------

# One line naming the display, the driver or the picture and the rule (docs/limits.md), on
# stderr; nothing when all is well. SDL's own output, where it is asked, never reaches here.
if ! reason=$("$build/linux/sprites_check" data 2>&1 </dev/null); then
    say "${reason:-sprites_check failed}"
    exit 1
fi

# --- the program -------------------------------------------------------------------------

sdl_log=$build/run.log
status=0
# A program killed by a signal ends with 128 + its number, as a shell gives it; the braces'
# 2>/dev/null keep bash's own line about it ("line N: PID Killed ...") off the terminal.
{ (cd data && exec "$build/sprites") </dev/null >"$sdl_log" 2>&1 || status=$?; } 2>/dev/null
[ "$status" = 0 ] && exit 0

said=""
if [ -s "$sdl_log" ]; then
    said=" (SDL's messages: $sdl_log)"
fi
if [ "$status" != 1 ]; then
    say "sprites ended with status $status$said"
    exit "$status"
fi
# The display, the driver and the pictures passed the checks above.
driver=${SDL_VIDEODRIVER:-}
if [ -n "$driver" ] && [ "$driver" != x11 ]; then
    say "sprites ended with status 1: SDL could not open a window with SDL_VIDEODRIVER=$driver (unset it to use the X display)$said"
else
    say "sprites ended with status 1: the X server on ${DISPLAY:-} refused the window, or SDL could not convert a picture$said"
fi
exit 1
