#!/usr/bin/env bash
# The whole CI as on a new machine: a fresh Debian 12 root with nothing installed by hand, a
# clone of the committed HEAD in root's home there, and `bash .ci/run` in it, as root:
#
#   bash .ci/run --fresh-root [--cores LIST] [STAGE...]
#
#   --cores LIST   only those processors (taskset's list: 0,1 or 0-14): the run, and nproc
#                  inside it, see that many cores
#   STAGE...       only those stages and what they need (default: all)
#
# The stages make roots of their own inside this one (nested: each in its own namespaces);
# binfmt_misc is the kernel's, shared with the host, and .ci/binfmt.sh inside registers only
# what the host does not run already. The bare root is kept in build-ci/fresh/base (shared
# through build-roots/, tools/lib/debian_root.sh), the last run's root in build-ci/fresh/root,
# its stages' logs copied to build-ci/fresh/logs.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=tools/lib/debian_root.sh
. tools/lib/debian_root.sh
export DEBIAN_ROOT_LABEL="fresh root" DEBIAN_ROOT_CLONE=/root/sprites
step_label="fresh root"
cores=""
if [ "${1:-}" = --cores ]; then
    [ $# -ge 2 ] || debian_root_fail "usage: bash .ci/run --fresh-root [--cores LIST] [STAGE...]"
    cores=$2
    shift 2
fi
[ "$(id -u)" = 0 ] || debian_root_fail "needs root (mmdebstrap --mode=root, chroot, mount)"
cache=$PWD/build-ci/fresh
started=$SECONDS

if [ -n "$cores" ]; then
    taskset -p -c "$cores" $$ >/dev/null || debian_root_fail "taskset refused the cores '$cores'"
    echo "pinned to cores $cores: $(nproc) of them"
fi
step "base root"
t=$SECONDS
debian_root_base bookworm amd64 "$cache"
step_elapsed "$t"
step "fresh root, and a clone of the committed HEAD in $DEBIAN_ROOT_CLONE"
t=$SECONDS
debian_root_fresh "$cache"
debian_root_clone "$cache/root"
step_elapsed "$t"

stages=""
[ $# -eq 0 ] || printf -v stages ' %q' "$@"
status=0
debian_root_run --env CI=true "$cache/root" "$cache/apt-archives" \
    "the whole CI: CI=true bash .ci/run$stages" "bash .ci/run$stages" || status=$?
rm -rf "$cache/logs"
if [ -d "$cache/root$DEBIAN_ROOT_CLONE/build-ci/logs" ]; then
    debian_root_copy_out "$cache/root" "$DEBIAN_ROOT_CLONE/build-ci/logs" "$cache/logs"
fi
if debian_root_mounted_under "$cache/root"; then
    debian_root_fail "something is still mounted under $cache/root"
fi
step "$( [ $status = 0 ] && echo passed || echo "FAILED ($status)") in $((SECONDS - started)) s; the stages' logs: build-ci/fresh/logs"
exit $status
