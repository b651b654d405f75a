#!/usr/bin/env bash
# CI's emulation, once for the whole run (the binfmt and binfmt-off stages of .ci/stages.py),
# as root:
#
#   bash .ci/binfmt.sh on STATE ARCH...   lets the host run each ARCH's programs through
#                                         qemu-user (tools/lib/debian_root.sh:
#                                         debian_root_emulate), and writes what it did to STATE
#   bash .ci/binfmt.sh off STATE          undoes what STATE records, and nothing else
#
# An interpreter registered before stays registered, whoever registered it. STATE is written
# however "on" ends, so "off" also undoes a part; "on" first undoes a STATE an interrupted run
# left behind. The stages that emulate (.ci/arm64, .ci/deb) then find the host running those
# programs already and leave binfmt_misc alone.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/lib/debian_root.sh
. tools/lib/debian_root.sh
export DEBIAN_ROOT_LABEL=binfmt
[ $# -ge 2 ] || debian_root_fail "usage: bash .ci/binfmt.sh on STATE ARCH... | off STATE"
[ "$(id -u)" = 0 ] || debian_root_fail "needs root (binfmt_misc)"
action=$1 state=$2
shift 2

undo() {
    if [ -f "$state" ]; then
        debian_root_emulate_restore "$state"
        debian_root_emulate_end
        rm -f "$state"
    fi
}

case $action in
    on)
        [ $# -gt 0 ] || debian_root_fail "on: which architectures?"
        undo
        mkdir -p "$(dirname "$state")"
        trap 'debian_root_emulate_save "$state"' EXIT
        for arch in "$@"; do
            debian_root_emulate "$arch"
        done
        ;;
    off)
        [ $# -eq 0 ] || debian_root_fail "off takes no architectures"
        [ -f "$state" ] || echo "nothing to undo: no $state"
        undo
        ;;
    *) debian_root_fail "usage: bash .ci/binfmt.sh on STATE ARCH... | off STATE" ;;
esac
