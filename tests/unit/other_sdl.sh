#!/usr/bin/env bash
# The SDL 1.2 library the build does not link to, for the unit tests' second build
# (tests/unit/CMakeLists.txt runs this when it configures): its Debian development and
# runtime packages, fetched with apt-get download and unpacked with dpkg -x into DEST/root.
# Nothing is installed, and root is not needed.
#   other_sdl.sh original|compat DEST
#     original  SDL 1.2.15: libsdl1.2-dev and libsdl1.2debian. Where this system's apt sources
#               give those names to the compat library (Debian 13: sdl12-compat took them
#               over, and 1.2.15 left the archive), Debian 12's, from the bookworm suite of
#               the mirrors apt already uses.
#     compat    sdl12-compat: libsdl1.2-compat-dev, -shim and the library itself (it loads the
#               system's SDL2, libsdl2-2.0-0, at run time).
# Prints one line naming what DEST holds; fetches nothing when DEST/unpacked says it is there.
# Exits 1 with the reason on stderr.
set -euo pipefail

which=${1:-}
dest=${2:-}
case $which in
    original) packages=(libsdl1.2-dev libsdl1.2debian) ;;
    compat) packages=(libsdl1.2-compat-dev libsdl1.2-compat-shim libsdl1.2-compat) ;;
    *)
        echo "usage: other_sdl.sh original|compat DEST" >&2
        exit 2
        ;;
esac
[ -n "$dest" ] || { echo "usage: other_sdl.sh original|compat DEST" >&2; exit 2; }
fail() {
    echo "other_sdl.sh: $*" >&2
    exit 1
}
if [ -f "$dest/unpacked" ]; then
    echo "SDL 1.2 $which for the second unit build: $(paste -sd ' ' "$dest/unpacked") (unpacked before)"
    exit 0
fi
for tool in apt-get dpkg-deb; do
    command -v "$tool" >/dev/null || fail "needs $tool (Debian's packages)"
done
rm -rf "$dest"
mkdir -p "$dest/debs"
log=$dest/fetch.log

# SDL 1.2.15 numbers its releases below 1.2.50; sdl12-compat from 1.2.50 on.
is_original() { dpkg --compare-versions "$1" lt 1.2.50; }

# apt-get download with a private apt state made from the machine's own apt sources (their
# suites replaced by SUITE when one is given), leaving the system's as it was.
download_private() {
    local suite=$1 apt_dir f
    shift
    apt_dir=$dest/apt
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache"
    shopt -s nullglob
    for f in /etc/apt/sources.list.d/*.sources; do
        if [ -n "$suite" ]; then
            sed -E "s/^Suites:.*/Suites: $suite/" "$f" >"$apt_dir/sources.list.d/${f##*/}"
        else
            cp "$f" "$apt_dir/sources.list.d/"
        fi
    done
    for f in /etc/apt/sources.list /etc/apt/sources.list.d/*.list; do
        [ -f "$f" ] || continue
        if [ -n "$suite" ]; then
            # deb [options] URI SUITE COMPONENT...
            sed -nE "s/^(deb([[:space:]]+\[[^]]*\])?[[:space:]]+[^[:space:]]+[[:space:]]+)[^[:space:]]+/\1$suite/p" "$f"
        else
            sed -nE '/^deb[[:space:]]/p' "$f"
        fi
    done >"$apt_dir/sources.list.d/lines.list"
    shopt -u nullglob
    local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                    -o "APT::Sandbox::User=$(id -un)"
                    # Installed versions left out: on Debian 13 the installed compat library
                    # (1.2.68) would otherwise outrank the bookworm suite's 1.2.15.
                    -o "Dir::State::status=/dev/null")
    # An entry that has no such suite (another vendor's repository, say) fails the update, not
    # the download.
    apt-get "${apt_opts[@]}" update -qq >>"$log" 2>&1 || true
    (cd "$dest/debs" && apt-get "${apt_opts[@]}" download "$@") >>"$log" 2>&1
}

download() {
    (cd "$dest/debs" && apt-get -o "APT::Sandbox::User=$(id -un)" download "$@") >>"$log" 2>&1 ||
        download_private "" "$@" # the system's package lists missing or out of date
}

version() { dpkg-deb -f "$dest"/debs/libsdl1.2debian_*.deb Version; }
if download "${packages[@]}" && { [ "$which" = compat ] || is_original "$(version)"; }; then
    :
elif [ "$which" = original ]; then
    echo "no SDL 1.2.15 in this system's apt sources; from the bookworm suite" >>"$log"
    rm -f "$dest"/debs/*.deb
    if ! download_private bookworm "${packages[@]}"; then
        fail "SDL 1.2.15 is not in this system's apt sources, and their bookworm suite gave no" \
             "${packages[*]}: $(tail -n 3 "$log" | paste -sd ' ')"
    fi
    is_original "$(version)" || fail "the bookworm suite's libsdl1.2debian is $(version), not SDL 1.2.15"
else
    fail "apt-get download ${packages[*]} failed: $(tail -n 3 "$log" | paste -sd ' ')"
fi

for deb in "$dest"/debs/*.deb; do
    dpkg-deb -x "$deb" "$dest/root"
    echo "$(dpkg-deb -f "$deb" Package) $(dpkg-deb -f "$deb" Version)"
done >"$dest/unpacked.part"
rm -rf "$dest/apt"

# The libraries it needs must be on this system: the tests load it from DEST.
library=$(find "$dest/root/usr/lib" -name libSDL-1.2.so.0 -print -quit)
[ -n "$library" ] || fail "no libSDL-1.2.so.0 in ${packages[*]}"
missing=$(ldd "$library" | sed -n 's/^[[:space:]]*\([^ ]*\) => not found.*/\1/p' | paste -sd ' ')
[ -z "$missing" ] || fail "SDL 1.2 $which needs libraries this system lacks: $missing"
mv "$dest/unpacked.part" "$dest/unpacked"
echo "SDL 1.2 $which for the second unit build: $(paste -sd ' ' "$dest/unpacked")"
