#!/usr/bin/env bash
# The Windows program, from a Debian 12 machine: cross-builds it with MinGW-w64 against
# Debian's SDL 1.2.15 (cross-built here from Debian's source package), runs its unit tests and
# its black-box window tests under Wine, and packs dist/sprites-windows-x86_64.zip.
# Run as root or as a user with sudo, from anywhere:
#
#   bash tools/windows.sh
#
#   BUILD_DIR   where to build (default: build-windows). SDL and GoogleTest are built once and
#               kept there (build-windows/sdl, build-windows/gtest); delete a folder to rebuild it.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build=${BUILD_DIR:-build-windows}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=$(nproc)
triple=x86_64-w64-mingw32
toolchain=$top/cmake/mingw-w64-x86_64.cmake
zip_name=sprites-windows-x86_64.zip

export DEBIAN_FRONTEND=noninteractive
# Wine's own diagnostics (and Debian's hint that 32-bit Wine is missing) off: the tests check
# that the program prints nothing. Mono and Gecko are not needed and would be offered for
# download when a prefix is made.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

step() { printf '\n=== %s ===\n' "$*"; }
elapsed() { printf '(%d s)\n' $(($(date +%s) - $1)); }
started=$(date +%s)

# --- packages ----------------------------------------------------------------------------------

step "packages"
# Wine without its recommendations (Mesa, GStreamer, 32-bit Wine...), but with the X and font
# libraries its display driver loads when they are there.
packages=(g++-mingw-w64-x86-64 wine wine64 googletest cmake make g++ pkg-config
          dpkg-dev autoconf automake libtool xz-utils
          libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3
          libxxf86vm1 libfreetype6 libfontconfig1
          xvfb xdotool x11-utils libx11-dev libxres-dev python3 zip unzip)
# shellcheck source=tools/apt.sh
. "$top/tools/apt.sh"
apt_install_missing --no-install-recommends "${packages[@]}"

# Runs a command with its output in a log file, shown (the end of it) only if it fails.
logged() {  # log file, command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || {
        local status=$?
        tail -n 60 "$log" >&2
        echo "failed ($status): $*; the whole log is $log" >&2
        return "$status"
    }
}

# Makes $2 from the build function $1 unless it is there. The function fills the folder given
# to it; that folder becomes $2 by one rename only once it is complete, so an interrupted build
# is never taken for a finished one.
cached() {
    local make=$1 dest=$2 work=$2.partial
    if [ -d "$dest" ]; then
        echo "kept from an earlier run: $dest"
        return
    fi
    rm -rf "$work"
    mkdir -p "$work"
    "$make" "$work"
    mv -T "$work" "$dest"
}

# --- SDL 1.2.15 for Windows --------------------------------------------------------------------

# Debian's source package: the original 1.2.15 with Debian's fixes (among them the security
# fixes to the BMP loader). Fetched with a private apt state holding only source entries, made
# from the machine's own apt sources, so the system's apt configuration is left as it was.
fetch_sdl_source() {  # destination folder
    local dest=$1 apt_dir=$1/apt
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache"
    local sources=()
    shopt -s nullglob
    sources=(/etc/apt/sources.list.d/*.sources)
    shopt -u nullglob
    for f in "${sources[@]}"; do
        sed -E 's/^Types:.*/Types: deb-src/' "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -nE 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list.d/main.list"
    fi
    local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                    -o "APT::Sandbox::User=$(id -un)" -o "DPkg::Lock::Timeout=600")
    # Another repository without source entries fails the update but not the fetch below.
    apt-get "${apt_opts[@]}" update -qq || echo "apt-get update reported errors; trying the fetch anyway" >&2
    mkdir -p "$dest/source"
    (cd "$dest/source" && apt-get "${apt_opts[@]}" source -qq libsdl1.2 >/dev/null)
    rm -rf "$apt_dir"
}

build_sdl() {  # folder to fill: the install prefix-to-be, plus the source package it came from
    local out=$1 work=$build/sdl-work
    local prefix=$build/sdl
    rm -rf "$work"
    mkdir -p "$work"
    fetch_sdl_source "$work"
    local src
    src=$(find "$work/source" -mindepth 1 -maxdepth 1 -type d -name 'libsdl1.2-*')
    (
        cd "$src"
        # Debian links programs with -lSDL alone (no -lpthread on Linux); on Windows that
        # drops -lmingw32 -lSDLmain -mwindows from sdl-config and sdl.pc, and with them the
        # WinMain that calls the program's main. Undone for this build.
        patch -R -s -p1 <debian/patches/dont_propagate_lpthread.diff
        # As debian/rules does, so that the build files match Debian's patches.
        AUTOHEADER=true ACLOCAL="aclocal --force --install -I /usr/share/aclocal/ -I acinclude" \
            LIBTOOLIZE="libtoolize -fi" logged "$work/autoreconf.log" autoreconf -f -i
    )
    mkdir -p "$work/build"
    (
        cd "$work/build"
        # pass_all: libtool mistakes libdxguid.a for a library it cannot link a DLL against and
        # would build no DLL at all. No stdio redirection: SDLmain would otherwise write
        # stdout.txt and stderr.txt beside the program.
        logged "$work/configure.log" "$src/configure" --host=$triple --prefix="$prefix" \
            --disable-static --disable-rpath --disable-stdio-redirect --disable-nasm \
            CC=$triple-gcc-win32 lt_cv_deplibs_check_method=pass_all
        logged "$work/make.log" make -j "$jobs"
        logged "$work/install.log" make install DESTDIR="$work/stage"
    )
    cp -a "$work/stage$prefix/." "$out/"
    # What the zip says about SDL: its licence and where its source comes from.
    mkdir -p "$out/share/sprites"
    cp "$src/COPYING" "$out/share/sprites/COPYING"
    basename "$(ls "$work/source"/*.dsc)" .dsc | sed 's/^libsdl1.2_//' >"$out/share/sprites/debian-version"
    rm -rf "$work"
}

step "SDL 1.2.15 for Windows"
t=$(date +%s)
sdl=$build/sdl
cached build_sdl "$sdl"
dll=$sdl/bin/libSDL-1-2-0.dll
test -f "$dll"
# The video drivers a Windows build should have: GDI (windib), DirectDraw (directx), and
# dummy (no display; the unit tests use it).
for video in WINDIB DDRAW DUMMY; do
    grep -q "^#define SDL_VIDEO_DRIVER_$video 1" "$sdl/include/SDL/SDL_config.h" ||
        { echo "SDL was built without its $video video driver" >&2; exit 1; }
done
echo "SDL $(cat "$sdl/share/sprites/debian-version") in $sdl"
elapsed "$t"

# --- GoogleTest for Windows --------------------------------------------------------------------

build_gtest() {
    local out=$1 work=$build/gtest-work
    rm -rf "$work"
    cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$build/gtest" >/dev/null
    cmake --build "$work" -j "$jobs" >/dev/null
    DESTDIR="$work/stage" cmake --install "$work" >/dev/null
    cp -a "$work/stage$build/gtest/." "$out/"
    rm -rf "$work"
}

step "GoogleTest for Windows"
t=$(date +%s)
gtest=$build/gtest
cached build_gtest "$gtest"
elapsed "$t"

# --- the program and its unit tests ------------------------------------------------------------

step "the program and its unit tests, warnings as errors"
t=$(date +%s)
cross=$build/cross
cmake -S . -B "$cross" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_FIND_ROOT_PATH="$sdl;$gtest" \
    -DCMAKE_BUILD_TYPE=Release -DSPRITES_WERROR=ON >/dev/null
cmake --build "$cross" -j "$jobs"
elapsed "$t"

# A fresh Wine prefix, made before anything runs in it (the first start makes it, slowly).
fresh_prefix() {  # folder
    rm -rf "$1"
    mkdir -p "$1"
    WINEPREFIX=$1 wineboot --init >/dev/null 2>&1
    WINEPREFIX=$1 wineserver -w
}

step "unit tests under Wine"
t=$(date +%s)
# Only tests that really run under Wine may be registered: the four unit-test programs.
registered=$(ctest --test-dir "$cross" -N | sed -n 's/^ *Test *#[0-9]*: *//p' | sort | tr '\n' ' ')
if [ "$registered" != "unit_fps_caption unit_frame unit_images unit_sprite_field " ]; then
    echo "unexpected tests in the Windows build: $registered" >&2
    exit 1
fi
export WINEPREFIX=$build/wine-unit
fresh_prefix "$WINEPREFIX"
# The test programs find SDL's DLL through Wine's PATH.
WINEPATH=$(winepath -w "$sdl/bin")
export WINEPATH
ctest --test-dir "$cross" --output-on-failure --no-tests=error -j "$jobs" -V >"$build/unit.log" 2>&1 || {
    cat "$build/unit.log"
    exit 1
}
# Each program ran its tests and passed them (a program that ran none would also exit 0).
passed=$(grep -cE '^[0-9]+: \[  PASSED  \] [1-9][0-9]* tests?\.' "$build/unit.log" || true)
if [ "$passed" != 4 ]; then
    cat "$build/unit.log"
    echo "expected 4 test programs reporting passed tests, found $passed" >&2
    exit 1
fi
grep -E '^[0-9]+: \[  PASSED  \]|tests passed' "$build/unit.log"
wineserver -k 2>/dev/null || true
wineserver -w
unset WINEPREFIX WINEPATH
rm -rf "$build/wine-unit"
elapsed "$t"

# --- the zip -----------------------------------------------------------------------------------

step "packing $zip_name"
stage=$build/zip
rm -rf "$stage"
mkdir -p "$stage"
exe=$cross/sprites.exe
$triple-strip -o "$stage/sprites.exe" "$exe"
$triple-strip --strip-unneeded -o "$stage/libSDL-1-2-0.dll" "$dll"
cp data/obrazek.bmp data/pozadi.bmp "$stage/"
cp "$sdl/share/sprites/COPYING" "$stage/COPYING-SDL.txt"
sed -e "s/@SDL_DEBIAN_VERSION@/$(cat "$sdl/share/sprites/debian-version")/" tools/windows-readme.txt \
    | sed 's/$/\r/' >"$stage/README.txt"
sed -i 's/$/\r/' "$stage/COPYING-SDL.txt"

# Every DLL the program and SDL import is either in the zip or part of Windows.
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll winmm.dll shell32.dll "
for binary in "$stage/sprites.exe" "$stage/libSDL-1-2-0.dll"; do
    imports=$($triple-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
    echo "$(basename "$binary") imports: ${imports//$'\n'/ }"
    for name in $imports; do
        lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
        if [[ "$system_dlls" != *" $lower "* && ! -f "$stage/$name" ]]; then
            echo "$(basename "$binary") needs $name, which is neither shipped nor part of Windows" >&2
            exit 1
        fi
    done
done

# A GUI program: a double click opens no console window beside it.
headers=$($triple-objdump -p "$stage/sprites.exe")
grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" ||
    { echo "sprites.exe is not a Windows GUI program" >&2; exit 1; }

mkdir -p dist
rm -f "dist/$zip_name.partial"
(cd "$stage" && zip -q -X -9 "$top/dist/$zip_name.partial" \
    sprites.exe libSDL-1-2-0.dll obrazek.bmp pozadi.bmp README.txt COPYING-SDL.txt)
mv -f "dist/$zip_name.partial" "dist/$zip_name"
unzip -l "dist/$zip_name"

# --- the packed program under Wine -------------------------------------------------------------

step "the packed program in a window under Wine"
t=$(date +%s)
# The X helper the window tests use runs on the host.
mkdir -p "$build/native"
g++ -std=c++20 -O2 -Wall -Wextra -Werror tests/window/x11_probe.cpp -lX11 -lXRes -o "$build/native/x11_probe"
python3 tests/window/wine_window_test.py --zip "dist/$zip_name" --probe "$build/native/x11_probe"
elapsed "$t"

step "done: dist/$zip_name"
elapsed "$started"
