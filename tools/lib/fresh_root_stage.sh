# shellcheck shell=bash
# The CI stages that run commands in a fresh Debian root of their own (.ci/debian13,
# .ci/arm64): each names its release, architecture and commands, and this does the rest, the
# same way for each. Sourced from the top of a checkout, as root:
#
#   . tools/lib/fresh_root_stage.sh
#   fresh_root_commands=(TITLE COMMAND [TITLE COMMAND...])   run in the root, in the clone
#   fresh_root_stage [--emulate] [--no-recommends] SUITE ARCH SYSTEM -- "$@"
#
# The stage's own command line ("$@" after --) is either empty or --in-root COMMAND:
#   (none)               1. with --emulate, ARCH's programs run through qemu-user for the
#                           stage (tools/lib/debian_root.sh: debian_root_emulate), undone
#                           again however the stage ends;
#                        2. the base root build-ci/NAME/base (NAME: the stage script's file
#                           name), a copy of the checkout's one bare root of SUITE ARCH,
#                           made once by mmdebstrap and then kept (debian_root_base);
#                        3. a fresh copy of it, build-ci/NAME/root (with --no-recommends, apt
#                           there installs no Recommends), and a clone of the committed HEAD
#                           in /src, or DEBIAN_ROOT_CLONE (tools/lib/debian_root.sh);
#                        4. each COMMAND with CI=true in a chroot there, its TITLE and time
#                           printed; downloaded packages kept in build-ci/NAME/apt-archives;
#                        5. nothing may be left mounted under the root.
#                        Fails when any of it fails, naming SYSTEM ("Debian 13", say) and
#                        keeping the root for a look.
#   --in-root COMMAND    COMMAND in the last run's root and clone (after step 1).
# DEBIAN_ROOT_LABEL (set by the stage) names it in every line it prints.

# shellcheck source=tools/lib/debian_root.sh
. "$(dirname "${BASH_SOURCE[0]}")/debian_root.sh"

fresh_root_commands=()

fresh_root_stage() {
    local emulate=false no_recommends=false
    while [ $# -gt 0 ]; do
        case $1 in
            --emulate) emulate=true; shift ;;
            --no-recommends) no_recommends=true; shift ;;
            *) break ;;
        esac
    done
    if [ $# -lt 4 ] || [ "$4" != -- ]; then
        debian_root_fail "usage: fresh_root_stage [--emulate] [--no-recommends] SUITE ARCH SYSTEM -- ARGUMENTS"
    fi
    local suite=$1 arch=$2 system=$3
    shift 4
    local name
    name=$(basename "$0")
    local cache=$PWD/build-ci/$name
    local root=$cache/root archives=$cache/apt-archives
    local step_label=${DEBIAN_ROOT_LABEL:-$name}

    local usage="usage: .ci/$name [--in-root COMMAND]"
    case "${1:-}" in
        "") [ $# -eq 0 ] || debian_root_fail "$usage" ;;
        --in-root) [ $# -eq 2 ] || debian_root_fail "$usage" ;;
        *) debian_root_fail "$usage" ;;
    esac
    local needs="mmdebstrap --mode=root, chroot, mount"
    ! $emulate || needs="binfmt_misc, $needs"
    [ "$(id -u)" = 0 ] || debian_root_fail "needs root ($needs)"
    [ $# -eq 0 ] || [ -d "$root${DEBIAN_ROOT_CLONE:-/src}" ] || debian_root_fail "no kept root in $root: run .ci/$name first"

    local started=$SECONDS t
    if $emulate; then
        step "emulation"
        trap debian_root_emulate_end EXIT
        trap 'exit 130' INT
        trap 'exit 143' TERM HUP
        debian_root_emulate "$arch"
    fi

    if [ $# -eq 2 ]; then
        debian_root_run --env CI=true "$root" "$archives" "in the kept root: $2" "$2"
        return
    fi

    step "base root"
    t=$SECONDS
    debian_root_base "$suite" "$arch" "$cache"
    step_elapsed "$t"

    step "fresh root and clone of the committed HEAD"
    t=$SECONDS
    debian_root_fresh "$cache"
    if $no_recommends; then
        echo 'APT::Install-Recommends "false";' >"$root/etc/apt/apt.conf.d/99no-recommends"
    fi
    debian_root_clone "$root"
    step_elapsed "$t"

    [ ${#fresh_root_commands[@]} -gt 0 ] || debian_root_fail "no commands to run (fresh_root_commands)"
    if ! debian_root_run --env CI=true "$root" "$archives" "${fresh_root_commands[@]}"; then
        debian_root_fail "failed on $system after $((SECONDS - started)) s (the root is kept for a look: $root)"
    fi
    if debian_root_mounted_under "$root"; then
        debian_root_fail "something is still mounted under $root"
    fi
    step "passed in $((SECONDS - started)) s"
}
