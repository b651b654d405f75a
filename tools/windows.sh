#!/usr/bin/env bash
# The Windows program, from a Debian 12 machine: cross-builds it with MinGW-w64 against
# Debian's SDL 1.2.15 (cross-built here from Debian's source package), packs
# dist/sprites-VERSION-windows-x86_64.zip (VERSION: CMake's project version), and tests it: the
# unit tests and the black-box tests of the unpacked zip under Wine. Two runs from two clones of
# one commit give the same zip, byte for byte, wherever the clones are.
# Run as root or as a user with sudo, from anywhere:
#
#   bash tools/windows.sh
#   bash tools/windows.sh --packages    only installs what it needs (CI's first stage)
#
# It builds in build-windows/, the windows presets' folder (CMakePresets.json): SDL and
# GoogleTest are built once and kept there (build-windows/sdl, build-windows/gtest, where the
# preset looks for them), and built again when this script's recipe for them changes; delete a
# folder to rebuild it. The program and its unit tests are the preset's (build-windows/cross).
#
#   SOURCE_DATE_EPOCH  the time given to every file in the zip (default: the last commit's time)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
build="build-windows"  # the windows presets' folder
mkdir -p "$build"
# The folder itself (it may be a link to a cache kept elsewhere: tools/release.py).
build=$(cd "$build" && pwd -P)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # CI gives each of its stages a share of the cores
triple=x86_64-w64-mingw32
toolchain=$top/cmake/mingw-w64-x86_64.cmake

export DEBIAN_FRONTEND=noninteractive
# Wine's own diagnostics (and Debian's hint that 32-bit Wine is missing) off: the tests check
# that the program prints nothing. Mono and Gecko are not needed and would be offered for
# download when a prefix is made.
export WINEDEBUG=-all
export WINEDLLOVERRIDES="mscoree,mshtml="

# shellcheck source=tools/lib/step.sh
. "$top/tools/lib/step.sh"
started=$SECONDS

# The time of every file in the zip: the last commit's (from git, or from the COMMIT file of
# an unpacked source archive), unless given.
# shellcheck source=tools/lib/source.sh
. "$top/tools/lib/source.sh"
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(source_time "$top") ||
        { echo "neither a git checkout nor a source archive: set SOURCE_DATE_EPOCH to the time the zip's files should carry" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

# --- packages ----------------------------------------------------------------------------------

step "packages"
# Wine without its recommendations (Mesa, GStreamer, 32-bit Wine...), but with the X and font
# libraries its display driver loads when they are there.
packages=(g++-mingw-w64-x86-64 wine wine64 googletest cmake make g++ pkg-config
          dpkg-dev autoconf automake libtool xz-utils
          libxrender1 libxrandr2 libxi6 libxcursor1 libxinerama1 libxcomposite1 libxfixes3
          libxxf86vm1 libfreetype6 libfontconfig1
          xvfb xdotool x11-utils libx11-dev libxres-dev zlib1g-dev python3 zip unzip git)
# apt_install_missing, cached and debian_source_build (tools/lib/apt.sh, cached.sh).
# shellcheck source=tools/lib/debian_source.sh
. "$top/tools/lib/debian_source.sh"
apt_install_missing --no-install-recommends "${packages[@]}"
[ "${1:-}" != --packages ] || exit 0

# --- SDL 1.2.15 for Windows --------------------------------------------------------------------

# The one patch of Debian's series this build leaves out. Debian links programs with -lSDL alone
# (no -lpthread on Linux); on Windows that drops -lmingw32 -lSDLmain -mwindows from sdl-config
# and sdl.pc, and with them the WinMain that calls the program's main.
sdl_left_out=dont_propagate_lpthread.diff

# configure's test links wrote a link map too: only the library's own is kept.
sdl_drop_test_map() { rm -f libSDL.map; }

build_sdl() {  # folder to fill: the install prefix-to-be, plus the source package it came from
    local out=$1 work=$build/sdl-work
    # pass_all: libtool mistakes libdxguid.a for a library it cannot link a DLL against and
    # would build no DLL at all. No stdio redirection: SDLmain would otherwise write
    # stdout.txt and stderr.txt beside the program. The DLL the same from any folder at any
    # time: no build folder in it (an assert names its file), no link time in its PE header
    # (0 instead), no symbols (stripped by the linker: strip would stamp it with the time it
    # ran). The link map says what the toolchain's libraries put into it.
    # Debian's source package: the original 1.2.15 with Debian's fixes (among them the
    # security fixes to the BMP loader), less the patch left out.
    debian_source_build --reverse "$sdl_left_out" --autoreconf --after-configure sdl_drop_test_map \
        "$work" libsdl1.2 "$build/sdl" "$out" -- \
        --host=$triple --disable-static --disable-rpath --disable-stdio-redirect --disable-nasm \
        CC=$triple-gcc-win32 lt_cv_deplibs_check_method=pass_all \
        CFLAGS="-O2 -ffile-prefix-map=$work/source/= -ffile-prefix-map=$work/build/=" \
        LDFLAGS="-Wl,--no-insert-timestamp -Wl,-s -Wl,-Map=$work/build/libSDL.map"
    # What the zip says about SDL: its licence, the source package it came from (version,
    # patches, Debian's record of the licences in it), and what the DLL links in statically.
    local src=$debian_source_dir
    mkdir -p "$out/share/sprites"
    cp "$src/COPYING" "$out/share/sprites/COPYING"
    cp "$src/debian/copyright" "$out/share/sprites/debian-copyright"
    sed -e 's/#.*//' -e 's/[[:space:]]*$//' -e '/^$/d' "$src/debian/patches/series" >"$out/share/sprites/patches"
    cp "$work/build/libSDL.map" "$out/share/sprites/libSDL.map"
    rm -rf "$work"
}

step "SDL 1.2.15 for Windows"
t=$SECONDS
sdl=$build/sdl
cached build_sdl "$sdl" "${debian_source_functions[@]}" sdl_drop_test_map sdl_left_out triple
dll=$sdl/bin/libSDL-1-2-0.dll
test -f "$dll"
# The video drivers a Windows build should have: GDI (windib), DirectDraw (directx), and
# dummy (no display; the unit tests use it).
for video in WINDIB DDRAW DUMMY; do
    grep -q "^#define SDL_VIDEO_DRIVER_$video 1" "$sdl/include/SDL/SDL_config.h" ||
        { echo "SDL was built without its $video video driver" >&2; exit 1; }
done
echo "SDL $(cat "$sdl/debian-version") in $sdl"
step_elapsed "$t"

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
t=$SECONDS
gtest=$build/gtest
cached build_gtest "$gtest"
step_elapsed "$t"

# --- the program and its unit tests ------------------------------------------------------------

step "the window tests' x11_probe, for the build machine"
native=$build/native
cmake -S tests/helpers -B "$native" -DSPRITES_WERROR=ON >/dev/null
cmake --build "$native" -j "$jobs" --target x11_probe

step "the program and its unit tests, warnings as errors"
t=$SECONDS
cross=$build/cross  # the windows preset's binary folder
# The windows presets (CMakePresets.json) as they are. The icon's make_icon is built for the
# build machine by the cross build itself.
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$cross/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "no project version in $cross/CMakeCache.txt" >&2; exit 1; }
# The zip's name is the release's (tools/release.py); its folder is named as it is, less .zip.
zip_name=$(python3 tools/release.py name windows "$version")
package=${zip_name%.zip}
echo "sprites $version"
step_elapsed "$t"

# A fresh Wine prefix, made before anything runs in it (the first start makes it, slowly).
fresh_prefix() {  # folder
    rm -rf "$1"
    mkdir -p "$1"
    WINEPREFIX=$1 wineboot --init >/dev/null 2>&1
    WINEPREFIX=$1 wineserver -w
}

step "unit tests under Wine"
t=$SECONDS
# Only tests that really run under Wine may be registered: the unit-test programs, which CTest
# knows by their label (tests/unit/CMakeLists.txt lists them).
registered() {  # [ctest options]
    ctest --preset windows -N "$@" | sed -n 's/^ *Test *#[0-9]*: *//p' | sort
}
mapfile -t unit_tests < <(registered -L '^unit$')
if [ ${#unit_tests[@]} = 0 ] || [ "$(registered)" != "$(printf '%s\n' "${unit_tests[@]}")" ]; then
    echo "tests in the Windows build other than the unit tests: $(registered | tr '\n' ' ')" >&2
    exit 1
fi
export WINEPREFIX=$build/wine-unit
fresh_prefix "$WINEPREFIX"
# The test programs find SDL's DLL through Wine's PATH.
WINEPATH=$(winepath -w "$sdl/bin")
export WINEPATH
ctest --preset windows -j "$jobs" -V >"$build/unit.log" 2>&1 || {
    cat "$build/unit.log"
    exit 1
}
# Each program ran its tests and passed them (a program that ran none would also exit 0).
passed=$(grep -cE '^[0-9]+: \[  PASSED  \] [1-9][0-9]* tests?\.' "$build/unit.log" || true)
if [ "$passed" != ${#unit_tests[@]} ]; then
    cat "$build/unit.log"
    echo "expected ${#unit_tests[@]} test programs reporting passed tests, found $passed" >&2
    exit 1
fi
grep -E '^[0-9]+: \[  PASSED  \]|tests passed' "$build/unit.log"
wineserver -k 2>/dev/null || true
wineserver -w
unset WINEPREFIX WINEPATH
rm -rf "$build/wine-unit"
step_elapsed "$t"

# --- the zip -----------------------------------------------------------------------------------

step "packing $zip_name"
stage=$build/zip
rm -rf "$stage"
pack=$stage/$package
mkdir -p "$pack/licences"
# Both stripped and without a link time already (see their builds).
cp "$cross/sprites.exe" "$dll" data/obrazek.bmp data/pozadi.bmp "$pack/"

# Text files for Windows: CRLF line ends; @NAME@ filled in from the build.
commit=$(source_commit "$top") || commit="(neither a git checkout nor a source archive)"
if source_changed "$top"; then
    commit="$commit (with changes not committed)"
fi
sdl_version=$(cat "$sdl/debian-version")
fill=(-e "s|@VERSION@|$version|g" -e "s|@PACKAGE@|$package|g" -e "s|@COMMIT@|$commit|g"
      -e "s|@SOURCE_ARCHIVE@|sprites-$version.tar.gz|g"
      -e "s|@SDL_DEBIAN_VERSION@|$sdl_version|g"
      -e "s|@MINGW_W64_VERSION@|$(dpkg-query -W -f='${Version}' mingw-w64-x86-64-dev)|g"
      -e "s|@GCC_VERSION@|$(dpkg-query -W -f='${Version}' gcc-mingw-w64-x86-64-posix)|g")
text() {  # source, destination in the zip's folder
    sed "${fill[@]}" "$1" | sed -e 's/\r$//' -e 's/$/\r/' >"$pack/$2"
    if grep -q '@[A-Z][A-Z_0-9]*@' "$pack/$2"; then
        echo "$2: a placeholder was left unfilled: $(grep -o '@[A-Z][A-Z_0-9]*@' "$pack/$2" | head -n 1)" >&2
        exit 1
    fi
}
text windows/README.txt README.txt
text LICENSE LICENSE.txt
# SDL's notice lists Debian's patches, marking the one left out.
sdl_patches=$build/sdl-patches.txt
awk -v out="$sdl_left_out" '{ print "  " $0 ($0 == out ? "   (left out)" : "") }' \
    "$sdl/share/sprites/patches" >"$sdl_patches"
grep -q "(left out)" "$sdl_patches" || { echo "$sdl_left_out is not in Debian's patch series" >&2; exit 1; }
sed -e "/^@SDL_PATCHES@$/{r $sdl_patches" -e 'd}' windows/licences/SDL.txt >"$build/SDL.txt"
text "$build/SDL.txt" licences/SDL.txt
text "$sdl/share/sprites/COPYING" licences/LGPL-2.1.txt
text "$sdl/share/sprites/debian-copyright" licences/SDL-debian-copyright.txt
for notice in mingw-w64-runtime winpthreads gcc-runtime; do
    text "windows/licences/$notice.txt" "licences/$notice.txt"
done
text /usr/share/common-licenses/GPL-3 licences/GPL-3.txt

# Every DLL the program and SDL import is either in the zip or part of Windows.
system_dlls=" kernel32.dll user32.dll gdi32.dll advapi32.dll msvcrt.dll winmm.dll shell32.dll "
for binary in "$pack/sprites.exe" "$pack/libSDL-1-2-0.dll"; do
    imports=$($triple-objdump -p "$binary" | sed -n 's/^\s*DLL Name: //p')
    echo "$(basename "$binary") imports: ${imports//$'\n'/ }"
    for name in $imports; do
        lower=$(echo "$name" | tr '[:upper:]' '[:lower:]')
        if [[ "$system_dlls" != *" $lower "* && ! -f "$pack/$name" ]]; then
            echo "$(basename "$binary") needs $name, which is neither shipped nor part of Windows" >&2
            exit 1
        fi
    done
done

# Everything the toolchain (the files under /usr) links into the program and the DLL has its
# notice in the zip: read from the link maps, the archives that gave code and the object files
# loaded. Windows' import libraries give only the stubs that call into Windows' DLLs.
notice_of() {  # archive or object file's name
    case $1 in
        crt2.o | dllcrt2.o | libmingw32.a | libmingwex.a | libmsvcrt.a | libdxguid.a)
            echo licences/mingw-w64-runtime.txt ;;
        libpthread.a | libwinpthread.a) echo licences/winpthreads.txt ;;
        crtbegin.o | crtend.o | libgcc.a | libgcc_eh.a | libstdc++.a) echo licences/gcc-runtime.txt ;;
        lib*.a)
            local dll=${1#lib}
            [[ "$system_dlls" == *" ${dll%.a}.dll "* ]] && echo "(the import library of Windows' ${dll%.a}.dll)" ;;
        *) return 1 ;;
    esac
}
for linked in "sprites.exe $cross/sprites.exe.map" "libSDL-1-2-0.dll $sdl/share/sprites/libSDL.map"; do
    read -r binary map <<<"$linked"
    parts=$(awk '/^Archive member included/ { members = 1; next }
                 /^(Discarded input sections|Allocating common symbols|Memory Configuration)/ { members = 0 }
                 members && /^\/usr\/[^ ]*\.a\(/ { sub(/\(.*/, ""); print }
                 /^LOAD \/usr\/[^ ]*\.o$/ { print $2 }' "$map" | xargs -n 1 basename | sort -u)
    [ -n "$parts" ] || { echo "$map names nothing linked in from the toolchain" >&2; exit 1; }
    for part in $parts; do
        where=$(notice_of "$part") || { echo "$binary links in $part, which has no notice in the zip" >&2; exit 1; }
        [[ "$where" == "("* || -f "$pack/$where" ]] || { echo "$where is missing" >&2; exit 1; }
        echo "$binary: $part -> $where"
    done
done

# A GUI program: a double click opens no console window beside it.
headers=$($triple-objdump -p "$pack/sprites.exe")
grep -q '^Subsystem.*(Windows GUI)' <<<"$headers" ||
    { echo "sprites.exe is not a Windows GUI program" >&2; exit 1; }

# The same bytes from the same commit: fixed file times (the commit's, in UTC, as zip stores
# local times), modes and order, and no extra attributes (-X: no owner, no Unix times).
find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
find "$stage" -exec touch -h -d "@$SOURCE_DATE_EPOCH" {} +
entries=("$package/" "$package/README.txt" "$package/sprites.exe" "$package/libSDL-1-2-0.dll"
         "$package/obrazek.bmp" "$package/pozadi.bmp" "$package/LICENSE.txt" "$package/licences/")
for f in SDL LGPL-2.1 SDL-debian-copyright mingw-w64-runtime winpthreads gcc-runtime GPL-3; do
    entries+=("$package/licences/$f.txt")
done
staged=$(cd "$stage" && find . -mindepth 1 | wc -l)
[ "$staged" = ${#entries[@]} ] || { echo "$staged files staged, ${#entries[@]} packed" >&2; exit 1; }
mkdir -p dist
rm -f "dist/$zip_name.partial"
(cd "$stage" && TZ=UTC0 zip -q -X -9 "$top/dist/$zip_name.partial" "${entries[@]}")
mv -f "dist/$zip_name.partial" "dist/$zip_name"
unzip -l "dist/$zip_name"
sha256sum "dist/$zip_name"

# --- the packed program under Wine -------------------------------------------------------------

step "the zip's contents, and the packed program in a window under Wine"
t=$SECONDS
python3 tests/package/windows_zip_test.py --zip "dist/$zip_name" --version "$version" --build-dir "$build"
python3 tests/window/wine_window_test.py --zip "dist/$zip_name" --version "$version" --probe "$native/x11_probe"
step_elapsed "$t"

step "done: dist/$zip_name"
step_elapsed "$started"
