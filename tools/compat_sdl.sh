#!/usr/bin/env bash
# Debian 12's compat SDL 1.2 (sdl12-compat over SDL2) as a private prefix the compat preset
# builds against, so the host keeps its own SDL 1.2 development package: the two conflict, and
# CI builds against both at once. From anywhere in a checkout, as any user:
#
#   bash tools/compat_sdl.sh     (tools/test.sh runs it for PRESET=compat)
#
# downloads libsdl1.2-compat-dev, libsdl1.2-compat and libsdl1.2-compat-shim with apt (the
# versions the host's apt sources offer) and unpacks them with dpkg -x into build-sdl12-compat/,
# laid out as a prefix: include/SDL/, lib/ (libSDL.so, libSDL-1.2.so.0, libSDLmain.a) and
# lib/sdl12-compat/ (the runtime the tests also run against). SDL2 itself is the host's (the
# compat runtime's dependency). Made once; made again when the versions offered change.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build-sdl12-compat
packages=(libsdl1.2-compat-dev libsdl1.2-compat libsdl1.2-compat-shim)

versions=$(for p in "${packages[@]}"; do
    apt-cache policy -- "$p" | sed -n "s/^ *Candidate: *\(.*\)/$p \1/p"
done)
if [ "$(grep -vc '(none)' <<<"$versions")" != ${#packages[@]} ]; then
    echo "compat_sdl.sh: the apt sources do not offer all of ${packages[*]}: $versions" >&2
    exit 1
fi
if [ -f "$prefix/VERSIONS" ] && [ "$(cat "$prefix/VERSIONS")" = "$versions" ]; then
    echo "compat SDL 1.2 kept from an earlier run: $prefix ($(tr '\n' ' ' <"$prefix/VERSIONS"))"
    exit 0
fi

work=$(mktemp -d "$PWD/build-sdl12-compat.partial.XXXXXX")
trap 'rm -rf "$work"' EXIT
# As the caller, not apt's sandbox user, who could not write into the work folder.
(cd "$work" && apt-get -q -o APT::Sandbox::User="$(id -un)" download "${packages[@]}" >/dev/null)
for deb in "$work"/*.deb; do
    dpkg -x "$deb" "$work/tree"
done
multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH 2>/dev/null || gcc -print-multiarch)
mkdir -p "$work/prefix/lib"
mv "$work/tree/usr/include" "$work/prefix/include"
mv "$work/tree/usr/lib/$multiarch"/* "$work/prefix/lib/"
# The shim's links (libSDL-1.2.so.0 into sdl12-compat/) are relative: the prefix holds what
# they point at.
if [ ! -e "$work/prefix/lib/libSDL.so" ] || [ ! -e "$work/prefix/lib/sdl12-compat/libSDL-1.2.so.0" ]; then
    echo "compat_sdl.sh: the packages did not hold libSDL.so and sdl12-compat/libSDL-1.2.so.0" >&2
    exit 1
fi
echo "$versions" >"$work/prefix/VERSIONS"
rm -rf "$prefix"
mv -T "$work/prefix" "$prefix"
echo "compat SDL 1.2: $prefix ($(tr '\n' ' ' <"$prefix/VERSIONS"))"
