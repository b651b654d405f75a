#!/usr/bin/env bash
# Builds the Debian package in a fresh root of a Debian release, as root on a Debian host:
#
#   bash tools/deb.sh bookworm      Debian 12: the original SDL 1.2.15
#   bash tools/deb.sh trixie        Debian 13: SDL 1.2 is the compat library (1.2.68) over SDL2
#
# writes dist/RELEASE/sprites_VERSION_ARCH.deb (the only .deb there). The root is a fresh copy
# of a bare root of that release (tools/lib/debian_root.sh: made once by mmdebstrap from the mirror
# the host's apt uses, kept in build-deb/RELEASE/base), with a clone of the committed HEAD; in
# it, as root: apt-get build-dep, then dpkg-buildpackage -us -uc -b, which runs the unit tests.
# Downloaded packages are kept in build-deb/RELEASE/apt-archives; the root itself is kept in
# build-deb/RELEASE/root until the next run, for a look or for checks (.ci/deb).
#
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

usage="usage: bash tools/deb.sh bookworm|trixie"
[ $# -eq 1 ] || debian_root_fail "$usage"
suite=$1
case $suite in
    bookworm | trixie) ;;
    *) debian_root_fail "$usage (not '$suite')" ;;
esac
[ "$(id -u)" = 0 ] || debian_root_fail "needs root (mmdebstrap --mode=root, chroot, mount)"
out=${DEB_OUT:-dist/$suite}
build_path=${DEB_BUILD_PATH:-/build/sprites}
case $build_path in
    /*) ;;
    *) debian_root_fail "DEB_BUILD_PATH must be absolute, not '$build_path'" ;;
esac
cache=$PWD/build-deb/$suite
root=$cache/root
arch=$(dpkg --print-architecture)

# In the root, in /src. The build runs in a copy at the chosen path; its results land beside it.
build_options="noautodbgsym ${DEB_BUILD_OPTIONS:-}"
deps='apt-get update -qq && apt-get build-dep -y -qq --no-install-recommends ./ >/dev/null &&
    dpkg-query -W libsdl1.2-dev cmake g++'
# shellcheck disable=SC2016  # expanded in the root
build='rm -rf "$BUILD_PATH" && mkdir -p "$(dirname "$BUILD_PATH")" && cp -a /src "$BUILD_PATH" &&
    cd "$BUILD_PATH" && DEB_BUILD_OPTIONS="$OPTIONS" dpkg-buildpackage -us -uc -b >../build.log 2>&1 ||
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
debian_root_clone "$root"

environment=(--env BUILD_PATH="$build_path" --env OPTIONS="$build_options")
for name in TZ LC_ALL; do
    if [ -n "${!name:-}" ]; then
        environment+=(--env "$name=${!name}")
    fi
done
steps+=("dpkg-buildpackage -us -uc -b in $build_path" "$build")
if ! debian_root_run "${environment[@]}" "$root" "$cache/apt-archives" "${steps[@]}"; then
    debian_root_fail "the build failed on $suite (the root is kept for a look: $root)"
fi

mkdir -p "$out"
rm -f "$out"/*.deb
built=("$root$(dirname "$build_path")"/*.deb)
if [ ${#built[@]} -ne 1 ] || [ ! -f "${built[0]}" ]; then
    debian_root_fail "expected one .deb, found: ${built[*]}"
fi
cp "${built[0]}" "$out/"
echo "deb: $out/${built[0]##*/} ($suite, $((SECONDS - started)) s)"
