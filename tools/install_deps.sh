#!/usr/bin/env bash
# Installs what building, running and testing the program needs, on Debian or Ubuntu.
# The package names carry no version, so the same list serves every release (Debian 12 and
# 13 alike): each release's defaults pick its own compiler, clang runtime and so on.
# SDL 1.2: keeps whichever development package is already installed; otherwise installs
# libsdl1.2-dev (on Debian 12 the original SDL 1.2.15, on Debian 13 the compat library).
# Before installing, every missing package is looked up in the apt sources; if one is not
# there, the script names it on stderr and installs nothing.
set -euo pipefail

sudo=""
if [ "$(id -u)" != 0 ]; then
    sudo=sudo
fi
# Other jobs may hold apt's lock for a while: wait for it rather than fail.
apt_get=($sudo apt-get -o DPkg::Lock::Timeout=600)

installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed'
}

packages=(g++ clang cmake make pkg-config libgtest-dev libbenchmark-dev
          xvfb xdotool x11-utils libx11-dev python3 valgrind clang-tidy libclang-rt-dev)
if ! installed libsdl1.2-dev && ! installed libsdl1.2-compat-dev; then
    packages+=(libsdl1.2-dev)
fi
# The version apt would install, or nothing when no source offers the package.
candidate() {
    apt-cache policy -- "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v '^(none)$' || true
}

missing=()
for p in "${packages[@]}"; do
    installed "$p" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

export DEBIAN_FRONTEND=noninteractive
"${apt_get[@]}" update -qq
unavailable=()
for p in "${missing[@]}"; do
    [ -n "$(candidate "$p")" ] || unavailable+=("$p")
done
if [ ${#unavailable[@]} -gt 0 ]; then
    release=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
    for p in "${unavailable[@]}"; do
        echo "install_deps.sh: package '$p' is not available from this system's apt sources${release:+ ($release)}" >&2
    done
    echo "install_deps.sh: nothing installed; needed: ${missing[*]}" >&2
    exit 1
fi
"${apt_get[@]}" install -y -qq "${missing[@]}" >/dev/null
