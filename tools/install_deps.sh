#!/usr/bin/env bash
# Installs what building, running and testing the program needs, on Debian or Ubuntu.
# SDL 1.2: keeps whichever development package is already installed; otherwise installs
# libsdl1.2-dev (on Debian 12 the original SDL 1.2.15, elsewhere the compat library).
set -euo pipefail

sudo=""
if [ "$(id -u)" != 0 ]; then
    sudo=sudo
fi

packages=(g++ clang cmake make pkg-config libgtest-dev libbenchmark-dev
          xvfb xdotool x11-utils libx11-dev python3 valgrind clang-tidy libclang-rt-14-dev)
if ! dpkg-query -W -f='${Status}\n' libsdl1.2-dev libsdl1.2-compat-dev 2>/dev/null | grep -q '^install ok installed'; then
    packages+=(libsdl1.2-dev)
fi

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}\n' "$p" 2>/dev/null | grep -q '^install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    $sudo apt-get update -qq
    $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
fi
