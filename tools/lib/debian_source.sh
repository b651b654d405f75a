# shellcheck shell=bash
# Builds a library from Debian's source package with its autotools, as the scripts that keep
# libraries of their own do (tools/windows.sh: SDL 1.2.15 for Windows; tests/pictures/fuzz.sh:
# SDL 1.2.15 and SDL2 with the sanitizers). Sourced (it sources apt.sh and cached.sh, whose
# functions it uses):
#
#   . tools/lib/debian_source.sh
#   debian_source_build [--reverse PATCH] [--autoreconf] [--env NAME=VALUE]... [--after-configure FUNCTION]
#                       WORK PACKAGE PREFIX OUT -- CONFIGURE_ARGUMENT...
#
#   1. WORK/source: PACKAGE's source package, fetched with Debian's patches applied
#      (apt_fetch_source), less PATCH (debian/patches/PATCH, reversed) when --reverse names one;
#   2. --autoreconf: the build files made again from them as debian/rules does, so that they
#      match the patches (a package whose rules do not run autoreconf keeps its own);
#   3. in WORK/build: configure --prefix=PREFIX CONFIGURE_ARGUMENT..., then FUNCTION (run
#      there, to adjust what configure wrote), make, and make install into a staging folder;
#      the --env settings are in the environment of all three;
#   4. OUT: what was installed under PREFIX, and OUT/debian-version, the source package's
#      Debian version (1.2.15+dfsg2-8, say).
# Each step's output goes to a log in WORK, shown only when the step fails. WORK stays, for the
# caller to take more from (debian_source_dir is the unpacked tree, WORK/build the build), and
# is the caller's to remove. make runs nproc jobs.
#
# A build made with it and kept by cached names these functions too, so that a change to any
# of them makes the library again: cached FUNCTION FOLDER "${debian_source_functions[@]}" ...
# shellcheck source=tools/lib/apt.sh
. "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
# shellcheck source=tools/lib/cached.sh
. "$(dirname "${BASH_SOURCE[0]}")/cached.sh"

# shellcheck disable=SC2034  # read by the scripts that source this
debian_source_functions=(debian_source_build apt_fetch_source logged)

debian_source_build() {
    local reverse="" autoreconf=false env=() after=""
    while [ $# -gt 0 ]; do
        case $1 in
            --reverse) reverse=$2; shift 2 ;;
            --autoreconf) autoreconf=true; shift ;;
            --env) env+=("$2"); shift 2 ;;
            --after-configure) after=$2; shift 2 ;;
            *) break ;;
        esac
    done
    if [ $# -lt 5 ] || [ "$5" != -- ]; then
        echo "usage: debian_source_build [options] WORK PACKAGE PREFIX OUT -- CONFIGURE_ARGUMENT..." >&2
        return 2
    fi
    local work=$1 package=$2 prefix=$3 out=$4
    shift 5
    rm -rf "$work"
    mkdir -p "$work/build"
    apt_fetch_source "$work/source" "$package" || return
    debian_source_dir=$apt_source_dir
    # Each step checks its own failure: a caller may call this where errexit does not apply.
    (
        cd "$debian_source_dir" || exit
        if [ -n "$reverse" ]; then
            patch -R -s -p1 <"debian/patches/$reverse" || exit
        fi
        if $autoreconf; then
            AUTOHEADER=true ACLOCAL="aclocal --force --install -I /usr/share/aclocal/ -I acinclude" \
                LIBTOOLIZE="libtoolize -fi" logged "$work/autoreconf.log" autoreconf -f -i || exit
        fi
        cd "$work/build" || exit
        logged "$work/configure.log" env "${env[@]}" "$debian_source_dir/configure" --prefix="$prefix" "$@" || exit
        if [ -n "$after" ]; then
            "$after" || exit
        fi
        logged "$work/make.log" env "${env[@]}" make -j "$(nproc)" || exit
        logged "$work/install.log" env "${env[@]}" make install DESTDIR="$work/stage"
    ) || return
    cp -a "$work/stage$prefix/." "$out/" || return
    local dsc
    dsc=$(basename "$(ls "$work/source"/*.dsc)" .dsc)
    echo "${dsc#*_}" >"$out/debian-version"
}
