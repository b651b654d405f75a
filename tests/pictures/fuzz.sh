#!/usr/bin/env bash
# Fuzzes the program's picture path with SDL itself instrumented, so that coverage guides the
# fuzzer through SDL's BMP loader, its pixel-format conversion and its blitters, and the
# sanitizers watch every access there. From a clean clone, as root or a user with sudo:
#
#   bash tests/pictures/fuzz.sh [SECONDS] [original|compat|all] [-- LIBFUZZER_OPTION...]
#
# installs what it needs, builds the libraries from Debian's source packages (Debian's patches
# applied) with clang, AddressSanitizer, UndefinedBehaviorSanitizer and libFuzzer's coverage
# instrumentation, builds the target (tests/pictures/fuzz_picture.cpp, with src/images.cpp and src/window.cpp)
# against them, and runs a campaign of SECONDS (default 300) against each library asked for
# (default all), on a copy of the seeds in tests/pictures/fuzz_corpus/:
#   original   SDL 1.2.15 (libsdl1.2)
#   compat     Debian's sdl12-compat (libsdl1.2-compat, as installed) over SDL2 (libsdl2)
# It prints libFuzzer's statistics and the coverage reached, and fails on any crash, sanitizer
# report, leak, timeout or out-of-memory; the input that did it is kept in
# build-fuzz/LIBRARY/artifacts/ (minimise it with the command printed then). Options after --
# go to libFuzzer as they are (-fork=6 for a long run on more cores, say).
#
#   BUILD_DIR   where to build (default: build-fuzz). The instrumented libraries are built once
#               and kept there, and built again when this script's recipe for them changes;
#               the target is rebuilt and the corpus copied afresh on every run.
set -euo pipefail
cd "$(dirname "$0")/../.."
top=$PWD

usage() {
    echo "usage: tests/pictures/fuzz.sh [SECONDS] [original|compat|all] [-- LIBFUZZER_OPTION...]" >&2
    exit 2
}
seconds=300
libraries=(original compat)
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

build=${BUILD_DIR:-build-fuzz}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc)

step() { printf '\n=== %s ===\n' "$*"; }
elapsed() { printf '(%d s)\n' $(($(date +%s) - $1)); }

# --- packages ----------------------------------------------------------------------------------

step "packages"
# clang with its sanitizer and libFuzzer runtimes; what fetching and building Debian's source
# packages takes (dpkg-source unpacks them, autotools remake SDL 1.2.15's build files as
# Debian's rules do); for the compat library, Debian's sdl12-compat itself.
packages=(clang libclang-rt-dev dpkg-dev xz-utils autoconf automake libtool make zlib1g-dev)
if [[ " ${libraries[*]} " == *" compat "* ]]; then
    packages+=(libsdl1.2-compat)
fi
# shellcheck source=tools/lib/apt.sh
. "$top/tools/lib/apt.sh"
apt_install_missing --no-install-recommends "${packages[@]}"
# shellcheck source=tools/lib/cached.sh
. "$top/tools/lib/cached.sh"

# Every instrumented object: libFuzzer's coverage (for the target's own files the link adds
# libFuzzer itself), AddressSanitizer, UndefinedBehaviorSanitizer, debug lines for the reports.
instrument=(-g -O1 -fno-omit-frame-pointer "-fsanitize=address,undefined")
sanitize_link=("-fsanitize=address,undefined")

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
    local out=$1 work=$build/sdl12-work
    local prefix=$build/original/sdl
    rm -rf "$work"
    mkdir -p "$work"
    apt_fetch_source "$work/source" libsdl1.2
    local src=$apt_source_dir
    (
        cd "$src"
        # As debian/rules does, so that the build files match Debian's patches.
        AUTOHEADER=true ACLOCAL="aclocal --force --install -I /usr/share/aclocal/ -I acinclude" \
            LIBTOOLIZE="libtoolize -fi" logged "$work/autoreconf.log" autoreconf -f -i
    )
    mkdir -p "$work/build"
    (
        cd "$work/build"
        # configure's test programs are instrumented too; what they leak is no finding.
        ASAN_OPTIONS=detect_leaks=0 logged "$work/configure.log" "$src/configure" --prefix="$prefix" "${sdl12_configure[@]}" \
            CC=clang CFLAGS="${instrument[*]} -fsanitize=fuzzer-no-link" LDFLAGS="${sanitize_link[*]}"
        logged "$work/make.log" make -j "$jobs"
        logged "$work/install.log" make install DESTDIR="$work/stage"
    )
    cp -a "$work/stage$prefix/." "$out/"
    basename "$(ls "$work/source"/*.dsc)" .dsc | sed 's/^libsdl1.2_//' >"$out/debian-version"
    rm -rf "$work"
}

# --- the campaign ------------------------------------------------------------------------------

# A sanitizer report ends the run as a crash (UBSan's too), and every leak is one; the
# suppressions cover only what SDL does whatever the picture (lsan.supp, ubsan.supp).
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0:symbolize=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1:suppressions=$top/tests/pictures/ubsan.supp
export LSAN_OPTIONS=suppressions=$top/tests/pictures/lsan.supp:print_suppressions=0
export SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy

# Inputs up to 64 KiB: room for an uncompressed picture larger than the screen (641 x 481 at
# 1 bit is 40 KB); run-length encoded ones are large in few bytes. Any input that takes over
# 20 s fails the run, and so does a single allocation of over 256 MB: the program keeps under
# 256 MB resident with any picture file under 1 MB (docs/limits.md). The process as a whole
# may take 2 GiB: the sanitizers keep freed memory in quarantine and shadow all of it.
fuzz_options=(-max_len=65536 -timeout=20 -malloc_limit_mb=256 -rss_limit_mb=2048 -print_final_stats=1)

# Builds the target in the folder given and runs the campaign there, with the environment in
# fuzz_env; the options after -- say where the SDL 1.2 to build with has its headers and
# libraries. Fails (status 1) on a finding, and when SDL's BMP loader was never reached: then
# the instrumented library was not the one that ran.
campaign() {  # name, folder, --, compiler and linker options
    local name=$1 dir=$2
    shift 3
    local fuzzer=$dir/fuzz_picture corpus=$dir/corpus artifacts=$dir/artifacts log=$dir/fuzz.log
    # Each step checks its own failure: a caller that goes on to the next library calls this
    # where errexit does not apply.
    step "the target, against $name"
    # The window's icon, made from the sprite picture as the build makes it.
    clang++ -std=c++20 -O1 generators/make_icon.cpp -lz -o "$dir/make_icon" || return 1
    "$dir/make_icon" data/obrazek.bmp header "$dir/sprite_icon.h" || return 1
    clang++ -std=c++20 -Wall -Wextra -Wpedantic -Werror "${instrument[@]}" -fsanitize=fuzzer \
        -Isrc -I"$dir" src/images.cpp src/window.cpp tests/pictures/fuzz_picture.cpp "$@" -o "$fuzzer" || return 1
    # The fuzzer adds what it finds to the first folder it is given: a copy, so the committed
    # seeds change only by hand.
    rm -rf "$corpus" "$artifacts" && cp -r tests/pictures/fuzz_corpus "$corpus" && mkdir -p "$artifacts" || return 1
    step "fuzzing against $name for $seconds s"
    local t status=0
    t=$(date +%s)
    # A line for every new input found, and the dictionary libFuzzer recommends at the end, go
    # to the log only.
    env "${fuzz_env[@]}" "$fuzzer" "${fuzz_options[@]}" -max_total_time="$seconds" -artifact_prefix="$artifacts/" \
        "${extra_options[@]}" "$corpus" 2>&1 | tee "$log" |
        awk '/^###### Recommended dictionary/ { skip = 1 }
             !skip && !/^#[0-9]+[[:space:]]+(NEW|REDUCE) / { print; fflush() }
             /^###### End of recommended dictionary/ { skip = 0 }' || status=${PIPESTATUS[0]}
    elapsed "$t"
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

build_sdl2() {  # folder to fill: the install prefix-to-be
    local out=$1 work=$build/sdl2-work
    local prefix=$build/compat/sdl2
    rm -rf "$work"
    mkdir -p "$work"
    apt_fetch_source "$work/source" libsdl2
    local src=$apt_source_dir
    mkdir -p "$work/build"
    (
        cd "$work/build"
        ASAN_OPTIONS=detect_leaks=0 logged "$work/configure.log" "$src/configure" --prefix="$prefix" "${sdl2_configure[@]}" \
            CC=clang CFLAGS="${instrument[*]} -fsanitize=fuzzer-no-link" LDFLAGS="${sanitize_link[*]}"
        # The library refers to the sanitizers' runtime, which the program that loads it
        # carries: it cannot be linked with every symbol defined.
        sed -i 's/ -Wl,--no-undefined//' Makefile
        logged "$work/make.log" make -j "$jobs"
        logged "$work/install.log" make install DESTDIR="$work/stage"
    )
    cp -a "$work/stage$prefix/." "$out/"
    basename "$(ls "$work/source"/*.dsc)" .dsc | sed 's/^libsdl2_//' >"$out/debian-version"
    rm -rf "$work"
}

# --- the libraries asked for -------------------------------------------------------------------

# SDL 1.2.15 is built for both: its headers serve the compat library too, whose interface
# they define.
step "SDL 1.2.15 (Debian's libsdl1.2), instrumented"
t=$(date +%s)
sdl12=$build/original/sdl
# build: the prefix is written into sdl-config, so a build folder moved is made again.
cached build_sdl12 "$sdl12" apt_fetch_source logged instrument sanitize_link sdl12_configure build
echo "SDL $(cat "$sdl12/debian-version") in $sdl12"
elapsed "$t"

failed=()
for library in "${libraries[@]}"; do
    case $library in
        original)
            read -ra flags <<<"$("$sdl12/bin/sdl-config" --cflags) $("$sdl12/bin/sdl-config" --static-libs)"
            fuzz_env=()
            name="SDL $(cat "$sdl12/debian-version")"
            ;;
        compat)
            step "SDL2 (Debian's libsdl2), instrumented, under sdl12-compat"
            t=$(date +%s)
            sdl2=$build/compat/sdl2
            cached build_sdl2 "$sdl2" apt_fetch_source logged instrument sanitize_link sdl2_configure build
            compat_lib=$(dpkg -L libsdl1.2-compat | grep '/libSDL-1\.2\.so\.0$' | head -n 1)
            [ -n "$compat_lib" ] || { echo "libsdl1.2-compat holds no libSDL-1.2.so.0" >&2; exit 1; }
            compat_version=$(dpkg-query -W -f '${Version}' libsdl1.2-compat)
            echo "sdl12-compat $compat_version ($compat_lib) over SDL2 $(cat "$sdl2/debian-version") in $sdl2"
            elapsed "$t"
            # sdl12-compat finds SDL2 by its name, libSDL2-2.0.so.0, through the library path.
            read -ra flags <<<"$("$sdl12/bin/sdl-config" --cflags)"
            flags+=("$compat_lib" "-Wl,-rpath,$(dirname "$compat_lib")")
            fuzz_env=("LD_LIBRARY_PATH=$sdl2/lib")
            name="sdl12-compat $compat_version over SDL2 $(cat "$sdl2/debian-version")"
            ;;
    esac
    campaign "$name" "$build/$library" -- "${flags[@]}" || failed+=("$name")
done
if [ ${#failed[@]} -gt 0 ]; then
    printf '\nfuzzing failed against: %s\n' "${failed[@]}" >&2
    exit 1
fi
