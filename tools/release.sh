#!/usr/bin/env bash
# Makes a release of the committed HEAD, as root on a Debian 12 host, from a clean clone:
#
#   bash tools/release.sh                  everything, into dist/VERSION/
#   bash tools/release.sh --check-versions only the version check below (no root needed)
#
# dist/VERSION/ then holds:
#   sprites-VERSION.tar.gz                 the source: the commit's tree in one folder
#                                          sprites-VERSION/, with a file COMMIT naming the commit
#                                          and its time (so nothing in it needs git)
#   bookworm/sprites_VERSION_amd64.deb     the Debian 12 package, built in a fresh Debian 12 root
#   bookworm/sprites_VERSION_arm64.deb     the same for arm64 (Raspberry Pi OS and Debian 12 on
#                                          a Pi), cross-built in a fresh Debian 12 root
#   trixie/sprites_VERSION_amd64.deb       the Debian 13 package, built in a fresh Debian 13 root
#   sprites-VERSION-windows-x86_64.zip     the Windows program (tools/windows.sh)
#   RELEASE-NOTES.md                       NEWS.md's newest section, and what each file is
#   SHA256SUMS                             of all of the above, for sha256sum -c
# Every package and the zip are built from the source archive itself, not from the checkout.
# Two runs from two clean clones of one commit, wherever they are, give the same bytes.
#
# Before it builds anything it refuses (status 1, one line on stderr): a host that is not
# Debian 12 or a user who is not root; a checkout with uncommitted changes; versions that
# disagree between CMake's project(), the top entry of debian/changelog, the AppStream release
# entry (linux/sprites.metainfo.xml) and NEWS.md's newest section; a dist/VERSION/ that exists
# already. It builds in a temporary folder beside dist/VERSION and renames it only when all is
# done, so an interrupted run leaves nothing under the final name.
#
#   RELEASE_DIST=DIR    the folder the release's folder is made in (default: dist)
#   RELEASE_CACHE=DIR   the Windows build's kept libraries, the logs and the unpacked source
#                       (default: build-dist; build-release is the release preset's build
#                       folder); the Debian roots are kept in build-deb/ as tools/deb.sh keeps
#                       them (.ci/deb checks the packages in them)
#   RELEASE_PARALLEL=0  builds one thing at a time (default: the three packages side by side,
#                       then the zip: the package builds mostly wait for the mirror and the disk)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# shellcheck source=tools/lib/source.sh
. tools/lib/source.sh

fail() {
    echo "release: $*" >&2
    exit 1
}

# --- the version, named in four places ----------------------------------------------------------

# Prints the one version, or fails with a line naming the files that disagree with the others.
release_version() {
    local names=("CMake's project() in CMakeLists.txt" "the top entry of debian/changelog"
                 "the AppStream release entry in linux/sprites.metainfo.xml" "NEWS.md's newest section")
    local values=() value
    values+=("$(sed -n 's/^project(sprites VERSION \([^ )]*\).*/\1/p' CMakeLists.txt | head -n 1)")
    # The changelog's version less its Debian revision (1.0.0-1: -1, which must be there).
    values+=("$(sed -n '1s/^sprites (\([^)-]*\)-[0-9][^)]*).*/\1/p' debian/changelog)")
    value=$(grep -o '<release [^>]*version="[^"]*"' linux/sprites.metainfo.xml | head -n 1 | sed 's/.*version="\([^"]*\)"/\1/' || true)
    # The template's own placeholder is filled in from CMake's version when it is built.
    [ "$value" != "@PROJECT_VERSION@" ] || value=${values[0]}
    values+=("$value")
    values+=("$(grep -m 1 '^## ' NEWS.md 2>/dev/null | sed -n 's/^## \+\(sprites \+\)\?\([0-9][0-9A-Za-z.+~-]*\).*/\2/p')")
    local i
    for i in "${!names[@]}"; do
        [ -n "${values[i]}" ] || fail "${names[i]} names no version"
    done
    # The version most of them name (CMake's on a tie); the others are the ones that differ.
    local best=${values[0]} count best_count=0 v
    for v in "${values[@]}"; do
        count=$(printf '%s\n' "${values[@]}" | grep -cxF -- "$v")
        if [ "$count" -gt "$best_count" ]; then
            best=$v best_count=$count
        fi
    done
    local differing=()
    for i in "${!names[@]}"; do
        [ "${values[i]}" = "$best" ] || differing+=("${names[i]} names ${values[i]}")
    done
    if [ ${#differing[@]} -gt 0 ]; then
        local list
        list=$(printf '%s; ' "${differing[@]}")
        fail "the versions disagree: ${list%; }; the others name $best"
    fi
    [[ $best =~ ^[0-9]+(\.[0-9]+)*$ ]] || fail "the version '$best' is not of the form 1.2.3"
    echo "$best"
}

if [ "${1:-}" = --check-versions ]; then
    version=$(release_version)
    echo "release: version $version in CMakeLists.txt, debian/changelog, linux/sprites.metainfo.xml and NEWS.md"
    exit 0
fi
[ $# -eq 0 ] || fail "usage: bash tools/release.sh [--check-versions]"

# --- where it runs, and what it releases --------------------------------------------------------

[ "$(id -u)" = 0 ] || fail "needs root: the packages are built in fresh Debian roots (mmdebstrap, chroot, mount)"
host=$(. /etc/os-release && echo "${ID:-}:${VERSION_ID:-}:${PRETTY_NAME:-unknown}")
if [ "${host%%:*}" != debian ] || [ "$(cut -d: -f2 <<<"$host")" != 12 ]; then
    fail "needs a Debian 12 host, not ${host#*:*:} (the Windows build uses Debian 12's cross toolchain and SDL source)"
fi
source_is_checkout "$top" || fail "$top is not a git checkout: run it in a clone of the commit to release"
if [ -n "$(git status --porcelain)" ]; then
    fail "the checkout has uncommitted changes or untracked files (git status): a release is made from a commit, in a clean clone"
fi
version=$(release_version)
dist=${RELEASE_DIST:-dist}
final=$dist/$version
if [ -e "$final" ] || [ -L "$final" ]; then
    fail "$final exists already: a release is never overwritten (remove it to make it again)"
fi

commit=$(source_commit "$top")
SOURCE_DATE_EPOCH=$(source_time "$top")
export SOURCE_DATE_EPOCH
cache=${RELEASE_CACHE:-build-dist}
mkdir -p "$cache" "$dist"
cache=$(cd "$cache" && pwd)
started=$SECONDS
echo "release: sprites $version, commit $commit ($(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))"

# Everything is made in a temporary sibling of the final folder, renamed at the end.
for old in "$dist"/."$version".partial.*; do
    [ ! -e "$old" ] || rm -rf "$old"  # left by an interrupted run
done
tmp=$(mktemp -d "$dist/.$version.partial.XXXXXX")
chmod 755 "$tmp"
tmp=$(cd "$tmp" && pwd)
done=false
pids=()  # the builds running (see build, below)
descendants() {  # PID: its child processes and theirs, by id
    local child
    for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do
        echo "$child"
        descendants "$child"
    done
}
# shellcheck disable=SC2317  # run by the trap
cleanup() {
    if ! $done; then
        # Builds still running are stopped first, so none writes into the folder as it goes.
        local pid tree=()
        for pid in "${pids[@]}"; do
            if kill -0 "$pid" 2>/dev/null; then
                mapfile -t -O ${#tree[@]} tree < <(echo "$pid"; descendants "$pid")
            fi
        done
        if [ ${#tree[@]} -gt 0 ]; then
            kill -TERM "${tree[@]}" 2>/dev/null || true
            wait 2>/dev/null || true
        fi
        rm -rf "$tmp"
        echo "release: stopped; nothing was written to $final" >&2
    fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM HUP

step() { printf '\n=== release: %s ===\n' "$*"; }

# --- the source archive -------------------------------------------------------------------------

step "the source archive"
name=sprites-$version
archive=$tmp/$name.tar.gz
# git archive gives every file the commit's time, owner root and the commit's modes (umask 022,
# whatever git's configuration says), in the commit's order; gzip -n leaves out the name and
# time of its own.
git -c tar.umask=0022 archive --format=tar --prefix="$name/" \
    --add-virtual-file="$name/COMMIT:# The commit this source archive was made from, and its time (seconds since 1970).
commit $commit
time $SOURCE_DATE_EPOCH
" HEAD | gzip -n -9 >"$archive"
echo "$name.tar.gz: $(tar -tzf "$archive" | wc -l) entries, $(stat -c %s "$archive") bytes"
work=$cache/work
rm -rf "$work"
mkdir -p "$work"
tar -C "$work" -xzf "$archive"
unpacked=$work/$name
[ "$(source_commit "$unpacked")" = "$commit" ] || fail "the unpacked archive does not name commit $commit"

# --- the packages and the zip -------------------------------------------------------------------

# Each build: a title, a log, a command. Run side by side (or one by one), their logs printed
# in order once all have ended.
titles=() logs=()
build() {  # title, command...
    local title=$1 log
    shift
    log=$cache/logs/$(tr -c 'a-z0-9\n' '-' <<<"${title,,}" | head -c 60).log
    mkdir -p "$cache/logs"
    titles+=("$title") logs+=("$log")
    # In a subshell of its own, so that set -e stops the build at its first failure.
    ( t=$SECONDS; "$@"; echo "($((SECONDS - t)) s)" ) >"$log" 2>&1 &
    pids+=("$!")
    if [ "${RELEASE_PARALLEL:-1}" = 0 ]; then
        wait "$!" || true  # its status is read again by finish
    fi
}
finish() {  # waits for every build started, prints the logs; fails if one failed
    local i failed=() statuses=()
    for i in "${!titles[@]}"; do
        local status=0
        wait "${pids[i]}" || status=$?
        statuses+=("$status")
    done
    for i in "${!titles[@]}"; do
        step "${titles[i]} (log: ${logs[i]})"
        if [ "${statuses[i]}" = 0 ]; then
            tail -n 25 "${logs[i]}"
        else
            tail -n 80 "${logs[i]}"
            failed+=("${titles[i]}")
        fi
    done
    titles=() logs=() pids=()
    [ ${#failed[@]} -eq 0 ] || fail "failed: ${failed[*]}"
}

deb() {  # suite, [arch]
    DEB_SOURCE=$archive DEB_OUT=$tmp/$1 bash tools/deb.sh "$@"
}
build "Debian 12 package, amd64" deb bookworm
build "Debian 13 package, amd64" deb trixie
build "Debian 12 package, arm64 (cross-built)" deb bookworm arm64
finish

windows() {
    BUILD_DIR=$cache/windows bash "$unpacked/tools/windows.sh"
    cp "$unpacked/dist/$name-windows-x86_64.zip" "$tmp/"
}
build "Windows zip, from the unpacked source archive" windows
finish

# --- the notes and the checksums ----------------------------------------------------------------

step "RELEASE-NOTES.md and SHA256SUMS"
{
    awk 'BEGIN { n = 0 }
         /^## / { n++; if (n == 1) { sub(/^## +/, ""); print "# sprites " $0; next } }
         n == 1 { print }' NEWS.md | sed -e '${/^$/d}'
    cat <<EOF

## Files

- \`$name.tar.gz\`: the source, the tree of commit $commit (\`bash tools/test.sh\` builds
  and tests it; \`docs/release.md\` says how this folder was made)
- \`bookworm/sprites_${version}_amd64.deb\`: Debian 12, PCs (\`apt-get install ./sprites_${version}_amd64.deb\`)
- \`bookworm/sprites_${version}_arm64.deb\`: Debian 12 or Raspberry Pi OS 12 on 64-bit ARM, a Raspberry Pi 3, 4 or 5
- \`trixie/sprites_${version}_amd64.deb\`: Debian 13, PCs
- \`$name-windows-x86_64.zip\`: 64-bit Windows; unpack it and run \`sprites.exe\`
- \`SHA256SUMS\`: check the downloads with \`sha256sum -c SHA256SUMS\` (\`--ignore-missing\` for some of them)
EOF
} >"$tmp/RELEASE-NOTES.md"
(
    cd "$tmp"
    sums=$(find . -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum)
    echo "$sums" >SHA256SUMS
    sha256sum -c --quiet SHA256SUMS
    cat SHA256SUMS
)
find "$tmp" -type d -exec chmod 755 {} +
find "$tmp" -type f -exec chmod 644 {} +

mv -T "$tmp" "$final"
done=true
rm -rf "$work"
step "done in $((SECONDS - started)) s: $final"
ls -lR "$final"
