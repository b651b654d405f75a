# shellcheck shell=bash
# The commit a source tree was made from, and that commit's time, whether the tree is a git
# checkout or an unpacked source archive (tools/release.sh writes a file COMMIT at the top of
# the archive, so nothing there needs git). Sourced:
#
#   . tools/lib/source.sh
#   source_commit TOP      the commit's hash
#   source_time TOP        the commit's time in seconds since 1970 (SOURCE_DATE_EPOCH)
#   source_changed TOP     true when TOP is a git checkout with uncommitted changes
#
# A tree that is neither fails (status 1, nothing printed). COMMIT is read only where TOP is
# not the top of a git checkout of its own: an archive unpacked inside another checkout is
# still told by its COMMIT.

source_is_checkout() {
    local top
    top=$(git -C "$1" rev-parse --show-toplevel 2>/dev/null) || return 1
    [ "$top" = "$(cd "$1" && pwd -P)" ]
}

source_commit_field() {  # TOP NAME: a line "NAME VALUE" of TOP/COMMIT
    [ -f "$1/COMMIT" ] || return 1
    awk -v name="$2" '$1 == name { print $2; found = 1; exit } END { exit !found }' "$1/COMMIT"
}

source_commit() {
    if source_is_checkout "$1"; then
        git -C "$1" rev-parse HEAD
    else
        source_commit_field "$1" commit
    fi
}

source_time() {
    if source_is_checkout "$1"; then
        git -C "$1" log -1 --format=%ct
    else
        source_commit_field "$1" time
    fi
}

source_changed() {
    source_is_checkout "$1" && [ -n "$(git -C "$1" status --porcelain --untracked-files=no)" ]
}
