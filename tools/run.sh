#!/usr/bin/env bash
# Installs what building and running the program needs, builds the program alone in Release
# (no tests) and runs it from data/, where its pictures are. Before starting it, checks that an
# X display answers; when it ends with status 1, says in one line what usually causes that.
# SDL's own output (the text-mode fallback's terminal codes, say) goes to a log file, not to
# the terminal. The exit status is the program's.
#   BUILD_DIR   where to build (default: build); a folder made here has no tests in it
#               (bash tools/test.sh adds them)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

say() { echo "run.sh: $*" >&2; }

bash tools/install_deps.sh --run

# --- the build ---------------------------------------------------------------------------

mkdir -p "$build"
build=$(cd "$build" && pwd)
log=$build/run-build.log
say "building $build/sprites (the build's output: $log)"
# The run preset (no tests) configures a new folder only: one the test command configured
# keeps its tests, and the build step configures again by itself when CMake's files change.
if ! { { [ -f "$build/CMakeCache.txt" ] || cmake --preset run -B "$build"; } &&
       cmake --build "$build" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --target sprites; } >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    say "the build failed; the whole log is $log"
    exit 1
fi

# --- a display to open the window on -----------------------------------------------------

# Whether something accepts connections on the display's socket. Only connects: an X client
# that has not said hello is not counted by the server, so closing it resets nothing.
x_server_answers() {  # DISPLAY's value
    local n
    if [[ $1 =~ ^(unix)?:([0-9]+)(\.[0-9]+)?$ ]]; then
        n=${BASH_REMATCH[2]}
        command -v perl >/dev/null || return 0  # nothing to ask with: let SDL find out
        # Linux X servers listen on an abstract socket and on the file /tmp/.X11-unix/XN.
        perl -MSocket -e 'for my $p ("\0/tmp/.X11-unix/X$ARGV[0]", "/tmp/.X11-unix/X$ARGV[0]") {
                              socket(my $s, PF_UNIX, SOCK_STREAM, 0) or exit 0;
                              exit 0 if connect($s, pack_sockaddr_un($p)); }
                          exit 1' "$n"
    elif [[ $1 =~ ^([A-Za-z0-9.-]+):([0-9]+)(\.[0-9]+)?$ ]]; then
        n=${BASH_REMATCH[2]}
        # shellcheck disable=SC2016  # the inner shell expands them
        timeout 5 bash -c ': <"/dev/tcp/$0/$1"' "${BASH_REMATCH[1]}" $((6000 + n)) 2>/dev/null
    fi  # another form (a socket path, say): SDL tries it
}

driver=${SDL_VIDEODRIVER:-}
if [ -z "$driver" ] || [ "$driver" = x11 ]; then
    if [ -z "${DISPLAY:-}" ]; then
        say "DISPLAY is not set, so there is no X display to open the window on: run it in a desktop session's terminal (over ssh: ssh -X)"
        exit 1
    fi
    if ! x_server_answers "$DISPLAY"; then
        say "no X server answers on DISPLAY=$DISPLAY: run it in a desktop session's terminal, or start that server first"
        exit 1
    fi
fi

# --- the program -------------------------------------------------------------------------

sdl_log=$build/run.log
status=0
(cd data && exec "$build/sprites") </dev/null >"$sdl_log" 2>&1 || status=$?
[ "$status" = 0 ] && exit 0

said=""
if [ -s "$sdl_log" ]; then
    said=" (SDL's messages: $sdl_log)"
fi
if [ "$status" != 1 ]; then
    say "sprites ended with status $status$said"
    exit "$status"
fi
missing=""
for picture in obrazek.bmp pozadi.bmp; do
    [ -f "data/$picture" ] || missing+=${missing:+, }data/$picture
done
if [ -n "$missing" ]; then
    say "sprites ended with status 1: no picture file $missing (it reads obrazek.bmp and pozadi.bmp from data/)$said"
elif [ -n "$driver" ] && [ "$driver" != x11 ]; then
    say "sprites ended with status 1: SDL could not open a window with SDL_VIDEODRIVER=$driver (unset it to use the X display)$said"
else
    say "sprites ended with status 1: most often a picture in data/ it refuses (docs/limits.md says which), else the X server on $DISPLAY refused the window$said"
fi
exit 1
