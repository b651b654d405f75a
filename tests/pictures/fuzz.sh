#!/usr/bin/env bash
# Fuzzes the program's picture path with SDL itself instrumented, so that coverage guides the
# fuzzer through SDL's BMP loader, its pixel-format conversion and its blitters, and the
# sanitizers watch every access there. From a clean clone, as root or a user with sudo:
#
#   bash tests/pictures/fuzz.sh [SECONDS] [original|compat|all] [-- LIBFUZZER_OPTION...]
#   bash tests/pictures/fuzz.sh --packages    only installs what it needs (CI's first stage)
#
# installs what it needs, builds the libraries from Debian's source packages (Debian's patches
# applied) with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# instrumentation, builds the target (tests/pictures/fuzz_picture.cpp with the program's units:
# CMake's fuzz preset, tests/pictures/fuzz.cmake) against them, and runs a campaign of SECONDS (default 300) against each library asked for
# (default all), on a copy of the seeds in tests/pictures/fuzz_corpus/:
#   original   SDL 1.2.15 (libsdl1.2)
#   compat     Debian's sdl12-compat (libsdl1.2-compat, as installed) over SDL2 (libsdl2)
# It prints libFuzzer's statistics and the coverage reached, and fails on any crash, sanitizer
# report, leak, timeout or out-of-memory (the process's heap over the memory ceiling for one input:
# tests/pictures/fuzz_memory.cpp; SPRITES_FUZZ_MEMORY_MB=N sets another ceiling); the input
# that did it is kept in
# build-fuzz/LIBRARY/artifacts/ (minimise it with the command printed then). Options after --
# go to libFuzzer as they are (-fork=6 for a long run on more cores, say).
#
# It builds in build-fuzz/, where the fuzz presets look (CMakePresets.json: fuzz-original,
# fuzz-compat, one a library). The instrumented libraries are built once and kept there, and
# built again when this script's recipe for them changes; the target is rebuilt and the corpus
# copied afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

usage() {
    echo "usage: tests/pictures/fuzz.sh [SECONDS] [original|compat|all] [-- LIBFUZZER_OPTION...]" >&2
    exit 2
}
seconds=300
libraries=(original compat)
packages_only=false
if [ "${1:-}" = --packages ] && [ $# -eq 1 ]; then
    packages_only=true
    shift
fi
if [ $# -gt 0 ] && [[ "$1" =~ ^[0-9]+$ ]]; then
    seconds=$1
    shift
fi
if [ $# -gt 0 ] && [ "$1" != -- ]; then
    case $1 in
        original | compat) libraries=("$1") ;;
        all) ;;
        *) usage ;;
    esac
    shift
fi
if ! [[ "$seconds" =~ ^[1-9][0-9]*$ ]] || { [ $# -gt 0 ] && [ "$1" != -- ]; }; then
    usage
fi
[ $# -eq 0 ] || shift
extra_options=("$@")

build="build-fuzz"  # the fuzz presets' folder
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc)

# shellcheck source=tools/lib/step.sh
. "$top/tools/lib/step.sh"

# --- packages ----------------------------------------------------------------------------------

step "packages"
# clang with its sanitizer and libFuzzer runtimes; what fetching and building Debian's source
# packages takes (dpkg-source unpacks them, autotools remake SDL 1.2.15's build files as
# Debian's rules do); for the compat library, Debian's sdl12-compat itself.
packages=(clang libclang-rt-dev cmake dpkg-dev xz-utils autoconf automake libtool make zlib1g-dev)
if [[ " ${libraries[*]} " == *" compat "* ]]; then
    packages+=(libsdl1.2-compat)
fi
# apt_install_missing, cached and debian_source_build (tools/lib/apt.sh, cached.sh).
# shellcheck source=tools/lib/debian_source.sh
. "$top/tools/lib/debian_source.sh"
apt_install_missing --no-install-recommends "${packages[@]}"
! $packages_only || exit 0

# Every object of the libraries: libFuzzer's coverage, AddressSanitizer,
# UndefinedBehaviorSanitizer, debug lines for the reports (the target's own are fuzz.cmake's).
# configure's test programs are instrumented too; what they leak is no finding.
instrument=(CC=clang "CFLAGS=-g -O1 -fno-omit-frame-pointer -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
            "LDFLAGS=-fsanitize=address,undefined")

# --- SDL 1.2.15, instrumented ------------------------------------------------------------------

# Only what the fuzzer's path needs: video with its dummy driver, events, threads and timers
# (SDL_Init and SDL_SetVideoMode use them). No X11 or other display, no audio, joystick or
# CD-ROM, no shared library. No assembly: the blitters' MMX and SSE copies are inline assembly
# the sanitizer cannot see into; without them SDL copies the same rows with memcpy, which it
# checks.
sdl12_configure=(--disable-shared --enable-static --disable-rpath --disable-assembly --disable-nasm
                 --disable-audio --disable-joystick --disable-cdrom --disable-loadso
                 --enable-video-dummy --disable-video-x11 --disable-dga --disable-video-dga
                 --disable-video-fbcon --disable-video-directfb --disable-video-ps2gs
                 --disable-video-ps3 --disable-video-svga --disable-video-opengl --disable-video-caca
                 --disable-video-aalib --disable-video-ggi --disable-video-vgl --disable-video-wscons
                 --disable-video-photon --disable-osmesa-shared --disable-input-events
                 --disable-input-tslib --disable-pth)

build_sdl12() {  # folder to fill: the install prefix-to-be, plus the source package it came from
    debian_source_build --autoreconf --env ASAN_OPTIONS=detect_leaks=0 \
        "$build/sdl12-work" libsdl1.2 "$build/original/sdl" "$1" -- "${sdl12_configure[@]}" "${instrument[@]}"
    rm -rf "$build/sdl12-work"
}

# --- the campaign ------------------------------------------------------------------------------

# Builds the target against one library through its presets (fuzz-LIBRARY, in
# build-fuzz/LIBRARY/cmake), runs its short CTest run, and then the campaign there, with the
# environment and libFuzzer's options the build wrote (fuzz.cmake). Fails (status 1) on a
# finding, and when SDL's BMP loader was never reached: then the instrumented library was not
# the one that ran.
campaign() {  # name, library
    local name=$1 library=$2
    local dir=$build/$library preset=fuzz-$library
    local cmake_dir=$dir/cmake corpus=$dir/corpus artifacts=$dir/artifacts log=$dir/fuzz.log
    local fuzzer=$cmake_dir/fuzz_picture
    # Each step checks its own failure: a caller that goes on to the next library calls this
    # where errexit does not apply.
    step "the target, against $name"
    mkdir -p "$dir" || return 1
    cmake --preset "$preset" >"$dir/configure.log" || { cat "$dir/configure.log"; return 1; }
    cmake --build --preset "$preset" -j "$jobs" || return 1
    local fuzz_env fuzz_options
    mapfile -t fuzz_env <"$cmake_dir/fuzz_env.txt" && mapfile -t fuzz_options <"$cmake_dir/fuzz_options.txt" || return 1
    # The tree holds the fuzzer's tests only (the fuzz test preset's label, fuzz).
    ctest --preset "$preset" || return 1
    # The fuzzer adds what it finds to the first folder it is given: a copy, so the committed
    # seeds change only by hand.
    rm -rf "$corpus" "$artifacts" && cp -r tests/pictures/fuzz_corpus "$corpus" && mkdir -p "$artifacts" || return 1
    step "fuzzing against $name for $seconds s"
    local t status=0
    t=$SECONDS
    # A line for every new input found, and the dictionary libFuzzer recommends at the end, go
    # to the log only.
    env "${fuzz_env[@]}" "$fuzzer" "${fuzz_options[@]}" -print_final_stats=1 -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
        "${extra_options[@]}" "$corpus" 2>&1 | tee "$log" |
        awk '/^###### Recommended dictionary/ { skip = 1 }
             !skip && !/^#[0-9]+[[:space:]]+(NEW|REDUCE) / { print; fflush() }
             /^###### End of recommended dictionary/ { skip = 0 }' || status=${PIPESTATUS[0]}
    step_elapsed "$t"
    # What libFuzzer keeps of a failure (slow-unit-* files, of inputs over 10 s but within the
    # timeout, are kept for a look but fail nothing).
    local found f
    mapfile -t found < <(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \))
    if [ "$status" != 0 ] || [ ${#found[@]} -gt 0 ]; then
        echo "fuzzing against $name failed (status $status); the whole log is $log" >&2
        for f in "${found[@]}"; do
            echo "  kept: $f" >&2
            echo "  minimise: ${fuzz_env[*]} $fuzzer -minimize_crash=1 -runs=10000 -exact_artifact_path=$f.min $f" >&2
        done
        return 1
    fi
    local last summary
    last=$(grep -E '^#[0-9]+.* cov: [0-9]+' "$log" | tail -n 1 || true)
    echo "$name: ${last:-no coverage reported}"
    # Where the edges are: the corpus run once more, libFuzzer's coverage summed by source file
    # (the program's, named from the top of the checkout, and SDL's, built in $build).
    step "edges covered against $name, by source file (covered / instrumented)"
    summary=$(env "${fuzz_env[@]}" "$fuzzer" -runs=0 -print_coverage=1 "$corpus" 2>&1 |
        awk -v top="$top/" -v build="$build/" '/^(UN)?COVERED_FUNC:/ && / edges: [0-9]+\/[0-9]+ / {
                 split($0, e, "edges: "); split(e[2], n, "[/ ]"); file = $NF; sub(/:[0-9]+$/, "", file)
                 # The src/ of the library is looked for below the build folder, which may itself
                 # lie below a folder named src (a checkout at /src, say).
                 rest = substr(file, length(build) + 1)
                 if (index(file, build) == 1 && match(rest, /\/src\//)) file = "SDL/" substr(rest, RSTART + 5)
                 else if (index(file, top) == 1) file = substr(file, length(top) + 1)
                 else next
                 covered[file] += n[1]; total[file] += n[2] }
             END { for (f in covered) if (covered[f] > 0) printf "%6d / %-6d %s\n", covered[f], total[f], f }' |
        sort -k4)
    echo "$summary"
    if ! grep -q ' SDL/video/SDL_bmp\.c$' <<<"$summary"; then
        echo "fuzzing against $name reached no edge of SDL's BMP loader: the instrumented library did not run" >&2
        return 1
    fi
}

# --- SDL2 under sdl12-compat, instrumented -----------------------------------------------------

# Debian's sdl12-compat as the system has it (its own source package is not always on the
# mirror) over SDL2 built from Debian's libsdl2: SDL2 holds the BMP loader, the conversion and
# the blitters the compat library hands every call to. As for SDL 1.2.15, only what the path
# needs: video with its dummy driver and the renderer sdl12-compat draws the screen with; no
# display, input or sound service. Its intrinsics-based MMX and SSE code stays: the sanitizer
# sees into it.
sdl2_configure=(--enable-shared --disable-static --disable-rpath
                --disable-audio --disable-joystick --disable-haptic --disable-hidapi --disable-sensor
                --disable-power --enable-video-dummy --disable-video-x11 --disable-video-wayland
                --disable-video-kmsdrm --disable-video-rpi --disable-video-vivante
                --disable-video-directfb --disable-video-offscreen --disable-video-opengl
                --disable-video-opengles --disable-video-opengles1 --disable-video-opengles2
                --disable-video-vulkan --disable-libdecor --disable-libudev --disable-dbus --disable-ime
                --disable-ibus --disable-fcitx --disable-libsamplerate --disable-pipewire
                --disable-pulseaudio --disable-alsa --disable-sndio --disable-jack --disable-oss
                --disable-diskaudio)

# The library refers to the sanitizers' runtime, which the program that loads it carries: it
# cannot be linked with every symbol defined.
sdl2_allow_undefined() { sed -i 's/ -Wl,--no-undefined//' Makefile; }

build_sdl2() {  # folder to fill: the install prefix-to-be
    debian_source_build --env ASAN_OPTIONS=detect_leaks=0 --after-configure sdl2_allow_undefined \
        "$build/sdl2-work" libsdl2 "$build/compat/sdl2" "$1" -- "${sdl2_configure[@]}" "${instrument[@]}"
    rm -rf "$build/sdl2-work"
}

# --- the libraries asked for -------------------------------------------------------------------

# SDL 1.2.15 is built for both: its headers serve the compat library too, whose interface
# they define.
step "SDL 1.2.15 (Debian's libsdl1.2), instrumented"
t=$SECONDS
sdl12=$build/original/sdl
# build: the prefix is written into sdl-config, so a build folder moved is made again.
cached build_sdl12 "$sdl12" "${debian_source_functions[@]}" instrument sdl12_configure build
echo "SDL $(cat "$sdl12/debian-version") in $sdl12"
step_elapsed "$t"

failed=()
for library in "${libraries[@]}"; do
    case $library in
        original)
            name="SDL $(cat "$sdl12/debian-version")"
            ;;
        compat)
            step "SDL2 (Debian's libsdl2), instrumented, under sdl12-compat"
            t=$SECONDS
            sdl2=$build/compat/sdl2
            cached build_sdl2 "$sdl2" "${debian_source_functions[@]}" sdl2_allow_undefined instrument sdl2_configure build
            compat_lib=$(dpkg -L libsdl1.2-compat | grep '/libSDL-1\.2\.so\.0$' | head -n 1)
            [ -n "$compat_lib" ] || { echo "libsdl1.2-compat holds no libSDL-1.2.so.0" >&2; exit 1; }
            compat_version=$(dpkg-query -W -f '${Version}' libsdl1.2-compat)
            echo "sdl12-compat $compat_version ($compat_lib) over SDL2 $(cat "$sdl2/debian-version") in $sdl2"
            step_elapsed "$t"
            # The fuzz-compat preset takes SDL 1.2.15's headers, which define the compat
            # library's interface, and SDL2's folder, where sdl12-compat finds it by its name
            # (libSDL2-2.0.so.0) through the library path; the compat library is where the
            # package installed it, which the preset reads from the environment.
            export SPRITES_FUZZ_COMPAT_LIBRARY=$compat_lib
            name="sdl12-compat $compat_version over SDL2 $(cat "$sdl2/debian-version")"
            ;;
    esac
    campaign "$name" "$library" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
    printf '\nfuzzing failed against: %s\n' "${failed[@]}" >&2
    exit 1
fi
