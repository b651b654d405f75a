#!/usr/bin/env bash
# The program in a browser: builds SDL2 and sdl12-compat for WebAssembly from Debian's source
# packages (once, kept in the build folder), then the program's own src/ against them with
# emscripten, into a page of one folder, and packs that folder as sprites-VERSION-web.zip.
# Two runs from two clones of one commit give the same folder and zip, byte for byte.
# Run as root or as a user with sudo, from anywhere (docs/web.md):
#
#   bash tools/web.sh           the page and its zip
#   bash tools/web.sh --test    and then the browser test (tests/web/browser_test.py), once
#   bash tools/web.sh --packages  only installs what building and testing it need (CI's first step)
#
#   BUILD_DIR          where to build (default: build-web). The page is BUILD_DIR/page, the
#                      zip dist/sprites-VERSION-web.zip (as tools/windows.sh leaves its zip, where
#                      tools/release.py takes it). SDL is built once and kept in
#                      BUILD_DIR/sdl, and built again when this script's recipe for it changes
#                      (the patches in web/sdl2-patches among it); delete the folder to rebuild.
#   SPRITES_WEB_SDL_CACHE  the folder SDL is built once into and kept in, instead of BUILD_DIR/sdl
#                      (CI's browser stage and its release share one; runs take turns on it)
#   SOURCE_DATE_EPOCH  the time given to every file in the zip (default: the last commit's time)
#
# The browser test (python3 tests/web/browser_test.py [--runs N] BUILD_DIR) tests what this builds.
set -euo pipefail
test_after=false
packages_only=false
case ${1:-} in
    --test) test_after=true ;;
    --packages) packages_only=true ;;
    "") ;;
    *) echo "usage: bash tools/web.sh [--test | --packages]" >&2; exit 2 ;;
esac
cd "$(dirname "$0")/.."
top=$PWD
build=${BUILD_DIR:-build-web}
mkdir -p "$build"
build=$(cd "$build" && pwd)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(($(nproc) < 6 ? $(nproc) : 6))}
export DEBIAN_FRONTEND=noninteractive
# emscripten's own libraries (libc, libc++...) come built with Debian's package (its frozen cache).
# Its JavaScript tools need Debian's node modules (node-acorn), which a Node.js not from Debian
# does not look for.
export NODE_PATH=/usr/share/nodejs${NODE_PATH:+:$NODE_PATH}

# shellcheck source=tools/lib/step.sh
. "$top/tools/lib/step.sh"
# shellcheck source=tools/lib/cached.sh
. "$top/tools/lib/cached.sh"
# shellcheck source=tools/lib/apt.sh
. "$top/tools/lib/apt.sh"
# shellcheck source=tools/lib/source.sh
. "$top/tools/lib/source.sh"
started=$SECONDS

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(source_time "$top") ||
        { echo "neither a git checkout nor a source archive: set SOURCE_DATE_EPOCH to the time the zip's files should carry" >&2; exit 1; }
fi
export SOURCE_DATE_EPOCH

# --- packages ----------------------------------------------------------------------------------

step "packages"
# g++ builds the generators (the icon's and the pictures' makers, zlib for the icons) for this
# machine; chromium
# and python3 are the browser test's.
apt_install_missing --no-install-recommends emscripten cmake make g++ pkg-config zlib1g-dev dpkg-dev \
    xz-utils patch python3 chromium
if $packages_only; then
    exit 0
fi
emcc_version=$(emcc -dumpversion)
echo "emscripten $emcc_version"

# --- SDL2 and sdl12-compat for WebAssembly -----------------------------------------------------

# sdl12-compat from the next Debian release: Debian 12's own source (1.2.60) is gone from the
# mirrors. SDL2 is Debian 12's.
compat_suite=trixie
# What the recipe depends on besides the functions: the patches and the look-up table's source
# (read by cached, by name).
# shellcheck disable=SC2034
sdl_inputs=$(cat web/sdl2-patches/*.patch web/sdl2_lookup.c | sha256sum | cut -d ' ' -f 1)

build_web_sdl() {  # folder to fill: include/, lib/, share/sprites-web/
    local out=$1 work=$build/sdl-work sdl2 compat p
    rm -rf "$work"
    mkdir -p "$work" "$out/include" "$out/lib" "$out/share/sprites-web"
    apt_fetch_source "$work/sdl2-source" libsdl2
    sdl2=$apt_source_dir
    apt_fetch_source "$work/compat-source" sdl12-compat "$compat_suite"
    compat=$apt_source_dir
    for p in web/sdl2-patches/*.patch; do
        patch -s -p1 -d "$sdl2" <"$p"
    done
    # Every SDL2 function under its _REAL name, as SDL2's dynamic API names them: SDL2's
    # list of them, forced into each of its files. SDL_REAL_NAMES tells the patched
    # SDL_thread.c to keep the names it would otherwise undo.
    { echo "/* SDL2's functions under their _REAL names (from SDL2's src/dynapi/SDL_dynapi_overrides.h) */"
      echo "#define SDL_REAL_NAMES 1"
      grep '^#define SDL_[A-Za-z0-9_]* SDL_[A-Za-z0-9_]*_REAL$' "$sdl2/src/dynapi/SDL_dynapi_overrides.h"
    } >"$work/real_names.h"
    # No build folder in the library: its asserts name their files. (CMake splits its flags
    # at spaces, and the shell that runs make's commands reads the quotes.)
    local maps=(-ffile-prefix-map="$work/=")
    logged "$work/sdl2-configure.log" emcmake cmake -S "$sdl2" -B "$work/sdl2-build" \
        -DCMAKE_BUILD_TYPE=Release -DSDL_SHARED=OFF -DSDL_STATIC=ON -DSDL_TEST=OFF \
        -DCMAKE_C_FLAGS="-include '$work/real_names.h' '-ffile-prefix-map=$work/='" -DCMAKE_INSTALL_PREFIX="$out"
    logged "$work/sdl2-build.log" cmake --build "$work/sdl2-build" -j "$jobs" --target install
    # sdl12-compat's one file against SDL2's headers (SDL 1.2 names, its own), and the table
    # that answers its look-ups (SDL2's headers with the _REAL names), in one library.
    emcc -O2 "${maps[@]}" -c "$compat/src/SDL12_compat.c" -I "$out/include/SDL2" -o "$work/SDL12_compat.o"
    emcc -O2 "${maps[@]}" -c web/sdl2_lookup.c -include "$work/real_names.h" -I "$out/include/SDL2" \
        -I "$compat/src" -Wall -Wextra -Werror -o "$work/sdl2_lookup.o"
    emar rcsD "$out/lib/libSDL.a" "$work/SDL12_compat.o" "$work/sdl2_lookup.o"
    cp -r "$compat/include/SDL" "$out/include/SDL"
    # What the page says about SDL: the versions, the patches, the licences.
    local sdl2_version compat_version
    sdl2_version=$(dpkg-parsechangelog -l "$sdl2/debian/changelog" -S Version)
    compat_version=$(dpkg-parsechangelog -l "$compat/debian/changelog" -S Version)
    {
        echo "SDL2 $sdl2_version (Debian's libsdl2 source package), with: $(cd web/sdl2-patches && echo *.patch)"
        echo "sdl12-compat $compat_version (Debian's sdl12-compat source package, $compat_suite)"
        echo "emscripten $emcc_version"
    } >"$out/share/sprites-web/versions"
    cp "$sdl2/LICENSE.txt" "$out/share/sprites-web/SDL2-LICENSE.txt"
    cp "$compat/LICENSE.txt" "$out/share/sprites-web/sdl12-compat-LICENSE.txt"
    rm -rf "$work"
}

step "SDL2 and sdl12-compat for WebAssembly"
t=$SECONDS
sdl=${SPRITES_WEB_SDL_CACHE:-$build/sdl}
cached build_web_sdl "$sdl" apt_fetch_source logged compat_suite sdl_inputs emcc_version
cat "$sdl/share/sprites-web/versions"
step_elapsed "$t"

# --- the page ----------------------------------------------------------------------------------

step "the page"
t=$SECONDS
# The web preset (CMakePresets.json), with this run's folders.
emcmake cmake --preset web -B "$build/cmake" -DSPRITES_WEB_SDL="$sdl" -DSPRITES_WERROR=ON >/dev/null
cmake --build "$build/cmake" -j "$jobs"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/cmake/CMakeCache.txt")
[[ "$version" =~ ^[0-9]+(\.[0-9]+)*$ ]] || { echo "no project version in $build/cmake/CMakeCache.txt" >&2; exit 1; }
rm -rf "$build/page"
cp -r "$build/cmake/page" "$build/page"
mkdir -p dist
python3 web/pack.py "$build/page" "dist/sprites-$version-web.zip" "sprites-$version-web"
step_elapsed "$t"
ls -l "$build/page" "dist/sprites-$version-web.zip"
printf 'the page: %s (serve it: python3 -m http.server -d %q)\n' "$build/page" "$build/page"

if $test_after; then
    step "the browser test"
    t=$SECONDS
    python3 tests/web/browser_test.py "$build"
    step_elapsed "$t"
fi
echo "all done in $((SECONDS - started)) s"
