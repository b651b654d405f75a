#!/usr/bin/env bash
# Builds the Debian package in a fresh root of a Debian release, as root on a Debian host:
#
#   bash tools/deb.sh bookworm        Debian 12: the original SDL 1.2.15
#   bash tools/deb.sh trixie          Debian 13: SDL 1.2 is the compat library (1.2.68) over SDL2
#   bash tools/deb.sh bookworm arm64  cross-built for another architecture (arm64, armhf: the
#                                     Raspberry Pi's 64-bit and 32-bit systems), in a root of
#                                     the host's architecture
#
# writes dist/RELEASE/sprites_VERSION_ARCH.deb, VERSION being that Debian release's own
# (1.0.0-1~deb12u1: an entry put on top of the copy's debian/changelog by
# tools/release.py). The root is a fresh copy of a bare root of that release (tools/lib/debian_root.sh: made once by
# mmdebstrap from the mirror the host's apt uses, kept in CACHE/base), with a clone of the
# committed HEAD (or the source archive DEB_SOURCE names); in it, as root: apt-get build-dep,
# then dpkg-buildpackage -us -uc -b, which runs the unit tests. A cross build uses Debian's
# cross toolchain (crossbuild-essential-ARCH, the build dependencies for ARCH through
# multiarch, zlib for the build machine's icon tool) and the nocheck profile: its unit tests
# could not run here. Downloaded packages are kept in CACHE/apt-archives; the root itself is
# kept in CACHE/root until the next run, for a look or for checks (.ci/deb).
#
#   DEB_CACHE=DIR        the cache folder (default: build-deb/RELEASE, or build-deb/RELEASE-ARCH
#                        for a cross build)
#   DEB_SOURCE=FILE      a source archive (sprites-VERSION.tar.gz, tools/release.sh) to build
#                        instead of a clone of HEAD
#   DEB_OUT=DIR          where the package goes (default: dist/RELEASE)
#   DEB_BUILD_PATH=DIR   the folder in the root the source is built in (default: /build/sprites);
#                        the package does not depend on it (.ci/deb builds in two places)
#   DEB_BUILD_OPTIONS    passed on (noautodbgsym is always added: the debug symbols would need
#                        an archive of their own to be of use)
#   TZ, LC_ALL           passed on where set (the root's environment is otherwise LANG=C.UTF-8)
#   DEB_REUSE_ROOT=1     builds again in the root the last run kept, with its build dependencies
#                        in place, from a new clone of HEAD (.ci/deb's second build)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/lib/debian_root.sh
. tools/lib/debian_root.sh
export DEBIAN_ROOT_LABEL="deb"

usage="usage: bash tools/deb.sh bookworm|trixie [ARCH]"
[ $# -eq 1 ] || [ $# -eq 2 ] || debian_root_fail "$usage"
suite=$1
case $suite in
    bookworm | trixie) ;;
    *) debian_root_fail "$usage (not '$suite')" ;;
esac
[ "$(id -u)" = 0 ] || debian_root_fail "needs root (mmdebstrap --mode=root, chroot, mount)"
debian_root_tools python3  # tools/release.py: the package's version
arch=$(dpkg --print-architecture)  # the root's: the build machine's
host_arch=${2:-$arch}              # the package's
[[ $host_arch =~ ^[a-z0-9]+$ ]] || debian_root_fail "$usage (not '$host_arch')"
out=${DEB_OUT:-dist/$suite}
build_path=${DEB_BUILD_PATH:-/build/sprites}
case $build_path in
    /*) ;;
    *) debian_root_fail "DEB_BUILD_PATH must be absolute, not '$build_path'" ;;
esac
if [ "$host_arch" = "$arch" ]; then
    cache=${DEB_CACHE:-$PWD/build-deb/$suite}
else
    cache=${DEB_CACHE:-$PWD/build-deb/$suite-$host_arch}
fi
root=$cache/root
if [ -n "${DEB_SOURCE:-}" ]; then
    [ -f "$DEB_SOURCE" ] || debian_root_fail "no source archive $DEB_SOURCE"
    DEB_SOURCE=$(cd "$(dirname "$DEB_SOURCE")" && pwd)/$(basename "$DEB_SOURCE")
fi

# In the root, in /src. The build runs in a copy at the chosen path; its results land beside it.
build_options="noautodbgsym ${DEB_BUILD_OPTIONS:-}"
buildpackage="dpkg-buildpackage -us -uc -b"
if [ "$host_arch" = "$arch" ]; then
    deps='apt-get update -qq && apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null &&
        dpkg-query -W libsdl1.2-dev cmake g++'
else
    # The build machine's g++ and zlib make the icon tool (generators/, built by the cross
    # build as a project of its own); the rest is for the host architecture.
    build_options="$build_options nocheck"
    buildpackage="$buildpackage -a $host_arch -Pnocheck"
    deps="dpkg --add-architecture $host_arch && apt-get update -qq &&
        apt-get install -y -qq --no-install-recommends crossbuild-essential-$host_arch g++ zlib1g-dev >/dev/null &&
        apt-get build-dep -y -qq --no-install-recommends -a $host_arch -Pnocheck ./ >/dev/null &&
        dpkg-query -W libsdl1.2-dev:$host_arch cmake crossbuild-essential-$host_arch g++"
fi
# shellcheck disable=SC2016  # expanded in the root
build='rm -rf "$BUILD_PATH" && mkdir -p "$(dirname "$BUILD_PATH")" && cp -a /src "$BUILD_PATH" &&
    cd "$BUILD_PATH" && DEB_BUILD_OPTIONS="$OPTIONS" $BUILDPACKAGE >../build.log 2>&1 ||
    { tail -n 60 ../build.log; echo "deb: the whole log: $BUILD_PATH/../build.log in the root" >&2; exit 1; }
    grep -E "tests passed|tests failed" ../build.log || true; ls -l ../*.deb'
started=$SECONDS
steps=()
if [ "${DEB_REUSE_ROOT:-}" = 1 ]; then
    [ -x "$root/usr/bin/dpkg-buildpackage" ] || debian_root_fail "no kept root with build dependencies in $root"
    debian_root_remove "$root/src"
    echo "the kept root: $root"
else
    debian_root_base "$suite" "$arch" "$cache"
    debian_root_fresh "$cache"
    steps+=("build dependencies ($suite)" "$deps")
fi
if [ -n "${DEB_SOURCE:-}" ]; then
    mkdir "$root/src"
    tar -C "$root/src" --strip-components=1 -xzf "$DEB_SOURCE"
    echo "source: ${DEB_SOURCE##*/}, commit $(awk '$1 == "commit" { print $2 }' "$root/src/COMMIT" 2>/dev/null)"
else
    debian_root_clone "$root"
fi
echo "version: $(python3 tools/release.py debian-version "$suite" "$root/src/debian/changelog")"
python3 tools/release.py stamp-changelog "$root/src/debian/changelog" "$suite"

environment=(--env BUILD_PATH="$build_path" --env OPTIONS="$build_options" --env BUILDPACKAGE="$buildpackage")
for name in TZ LC_ALL; do
    if [ -n "${!name:-}" ]; then
        environment+=(--env "$name=${!name}")
    fi
done
steps+=("$buildpackage in $build_path" "$build")
if ! debian_root_run "${environment[@]}" "$root" "$cache/apt-archives" "${steps[@]}"; then
    debian_root_fail "the build failed on $suite for $host_arch (the root is kept for a look: $root)"
fi

mkdir -p "$out"
built=("$root$(dirname "$build_path")"/*_"$host_arch".deb)
if [ ${#built[@]} -ne 1 ] || [ ! -f "${built[0]}" ]; then
    debian_root_fail "expected one .deb, found: ${built[*]}"
fi
rm -f "$out/${built[0]##*/}"
cp "${built[0]}" "$out/"
echo "deb: $out/${built[0]##*/} ($suite, $host_arch, $((SECONDS - started)) s)"
