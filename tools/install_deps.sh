#!/usr/bin/env bash
# Installs what building, running and testing the program needs, on Debian or Ubuntu.
# The package names carry no version, so the same list serves every release (Debian 12 and
# 13 alike): each release's defaults pick its own compiler, clang runtime and so on.
# SDL 1.2: keeps whichever development package is already installed; otherwise installs
# libsdl1.2-dev (on Debian 12 the original SDL 1.2.15, on Debian 13 the compat library).
# A package missing from the apt sources is named on stderr and nothing is installed.
#   (none) what the test command needs: the build tools, SDL, GoogleTest, Google Benchmark,
#          Xvfb and the X tools, valgrind, ImageMagick (the window test converts a picture)
#   --run  only what building and running the program needs (tools/run.sh): no tests
#   --ci   also what CI and the lint use: clang with its sanitizer and fuzzer runtimes,
#          clang-format, clang-tidy, cmake-format (cmake-lint), shellcheck, pyflakes3 (the test
#          command needs none of it)
set -euo pipefail

# shellcheck source=tools/lib/apt.sh
. "$(dirname "$0")/lib/apt.sh"

run=(g++ cmake make pkg-config zlib1g-dev)
# libsdl2-2.0-0 and libcaca0: what the other SDL 1.2 library needs at run time, for the unit
# tests built once more against it (tests/unit/other_sdl.sh unpacks it in the build folder):
# sdl12-compat loads SDL2, and SDL 1.2.15 links to libcaca besides what SDL2 links to.
# imagemagick: the window test converts a picture as the docs tell users to.
packages=("${run[@]}" libgtest-dev libbenchmark-dev libsdl2-2.0-0 libcaca0
          xvfb xdotool x11-utils libx11-dev libxres-dev python3 valgrind imagemagick)
case "${1:-}" in
    "") ;;
    --run) packages=("${run[@]}") ;;
    --ci) packages+=(clang libclang-rt-dev clang-format clang-tidy cmake-format shellcheck pyflakes3) ;;
    *)
        echo "usage: install_deps.sh [--run | --ci]" >&2
        exit 2
        ;;
esac
if ! apt_installed libsdl1.2-dev && ! apt_installed libsdl1.2-compat-dev; then
    packages+=(libsdl1.2-dev)
fi
apt_install_missing "${packages[@]}"
