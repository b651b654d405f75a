#!/usr/bin/env bash
# Makes a release of the committed HEAD into dist/VERSION/, as root on a Debian 12 host, from a
# clean clone; what it holds, how it is made and signed: docs/release.md.
#
#   bash tools/release.sh                   everything, into dist/VERSION/
#   bash tools/release.sh --check-versions  only the check that the four versions agree
#
#   SPRITES_SIGNING_KEY=KEY  signs the checksums and the apt repository with KEY, a secret key
#                            of the user's GnuPG keyring (GNUPGHOME); unset: made unsigned
#   RELEASE_DIST=DIR         where VERSION/ is made (default: dist)
#   RELEASE_CACHE=DIR        the logs, the Windows build, the unpacked source (default: build-dist)
#   RELEASE_PARALLEL=0       the packages one at a time (default: side by side)
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
# shellcheck source=tools/lib/source.sh
. tools/lib/source.sh
# shellcheck source=tools/lib/release_files.sh
. tools/lib/release_files.sh
# shellcheck source=tools/lib/step.sh
. tools/lib/step.sh
step_label=release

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
key=${SPRITES_SIGNING_KEY:-}
if [ -n "$key" ] && ! gpg --batch --list-secret-keys -- "$key" >/dev/null 2>&1; then
    fail "SPRITES_SIGNING_KEY names no secret key of the GnuPG keyring in ${GNUPGHOME:-~/.gnupg}: $key"
fi
# shellcheck source=tools/lib/apt.sh
. tools/lib/apt.sh
apt_install_missing --no-install-recommends dpkg-dev apt-utils gnupg xz-utils >/dev/null ||
    fail "cannot install dpkg-dev, apt-utils, gnupg and xz-utils"

commit=$(source_commit "$top")
SOURCE_DATE_EPOCH=$(source_time "$top")
export SOURCE_DATE_EPOCH
cache=${RELEASE_CACHE:-build-dist}
mkdir -p "$cache" "$dist"
cache=$(cd "$cache" && pwd)
started=$SECONDS
echo "release: sprites $version, commit $commit ($(date -u -d "@$SOURCE_DATE_EPOCH" +%FT%TZ))"
if [ -n "$key" ]; then
    echo "release: signed with $key ($(gpg --batch --with-colons --list-secret-keys -- "$key" | awk -F: '$1 == "fpr" { print $10; exit }'))"
else
    echo "release: unsigned: no SPRITES_SIGNING_KEY, so no SHA256SUMS.asc and an apt repository apt will not trust"
fi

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

step "the Debian source package"
# Non-native: the upstream tarball is the source archive itself, and the Debian part is its
# debian/ folder, as dpkg-source makes them from a copy of the tree untouched by any build.
debian_version=$(sed -n '1s/^sprites (\([^)]*\)).*/\1/p' "$unpacked/debian/changelog")
mkdir "$work/source"
cp "$archive" "$work/source/sprites_$version.orig.tar.gz"
tar -C "$work/source" -xzf "$archive"
# dpkg-source dates the debian/ tarball's files by the changelog's top entry, as a build of
# the source package does (the commit's time would not survive dpkg-source -x and -b).
(cd "$work/source" && env -u SOURCE_DATE_EPOCH dpkg-source -b "$name")
for file in "sprites_$version.orig.tar.gz" "sprites_$debian_version.debian.tar.xz" "sprites_$debian_version.dsc"; do
    cp "$work/source/$file" "$tmp/"
done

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
    DEB_SOURCE=$archive DEB_OUT=$tmp bash tools/deb.sh "$@"
}
for package in "${release_packages[@]}"; do
    read -r suite arch <<<"$package"
    if [ "$arch" = "$(dpkg --print-architecture)" ]; then
        build "$(release_deb "$suite" "$arch")" deb "$suite"
    else
        build "$(release_deb "$suite" "$arch") (cross-built)" deb "$suite" "$arch"
    fi
done
finish

windows() {
    BUILD_DIR=$cache/windows bash "$unpacked/tools/windows.sh"
    cp "$unpacked/dist/$name-windows-x86_64.zip" "$tmp/"
}
build "Windows zip, from the unpacked source archive" windows
finish

# --- the apt repository ------------------------------------------------------------------------

sign() {  # OUT IN OPTION...: IN signed with the signing key, SHA-512
    local out=$1 in=$2
    shift 2
    gpg --batch --yes --local-user "$key" --digest-algo SHA512 "$@" --output "$out" "$in"
}

# apt/pool/SUITE/ holds the packages of that Debian release, apt/dists/SUITE/ their indexes and
# Release (InRelease and Release.gpg: signed), made with apt-ftparchive and dated as the commit.
step "the apt repository"
repo=$tmp/apt
suites=$(printf '%s\n' "${release_packages[@]}" | awk '!seen[$1]++ { print $1 }')
for suite in $suites; do
    archs=$(printf '%s\n' "${release_packages[@]}" | awk -v suite="$suite" '$1 == suite { print $2 }' | LC_ALL=C sort | xargs)
    mkdir -p "$repo/pool/$suite"
    for arch in $archs; do
        cp "$tmp/$(release_deb "$suite" "$arch")" "$repo/pool/$suite/"
        index=$repo/dists/$suite/main/binary-$arch
        mkdir -p "$index"
        (cd "$repo" && apt-ftparchive -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false \
            --arch "$arch" packages "pool/$suite") >"$index/Packages"
        gzip -n -9 -k "$index/Packages"
    done
    release=APT::FTPArchive::Release
    apt-ftparchive -o APT::FTPArchive::MD5=false -o APT::FTPArchive::SHA1=false \
        -o "$release::Origin=sprites" -o "$release::Label=sprites" -o "$release::Suite=$suite" \
        -o "$release::Codename=$suite" -o "$release::Architectures=$archs" -o "$release::Components=main" \
        -o "$release::Description=sprites $version for Debian $(release_suite_number "$suite")" \
        -o "$release::Date=$(date -u -R -d "@$SOURCE_DATE_EPOCH")" \
        release "$repo/dists/$suite" >"$work/Release"
    mv "$work/Release" "$repo/dists/$suite/Release"
    if [ -n "$key" ]; then
        sign "$repo/dists/$suite/InRelease" "$repo/dists/$suite/Release" --clearsign
        sign "$repo/dists/$suite/Release.gpg" "$repo/dists/$suite/Release" --armor --detach-sign
    fi
    echo "$suite: $archs"
done

# --- the notes and the checksums ----------------------------------------------------------------

step "RELEASE-NOTES.md, SHA256SUMS"
signed=""
if [ -n "$key" ]; then
    signed=signed
    # The public key alone, as apt's signed-by and gpgv read it.
    gpg --batch --export --export-options export-minimal -- "$key" >"$tmp/sprites-archive-keyring.gpg"
fi
{
    awk 'BEGIN { n = 0 }
         /^## / { n++; if (n == 1) { sub(/^## +/, ""); print "# sprites " $0; next } }
         n == 1 { print }' NEWS.md | sed -e '${/^$/d}'
    printf '\n## Files\n\nFrom commit %s; how to install them and check a download: the README.\n\n' "$commit"
    release_files "$version" $signed | awk -F '\t' '{ printf "- `%s`: %s\n", $1, $2 }'
    # shellcheck disable=SC2016  # Markdown's backquotes
    printf -- '- `apt/`: an apt repository of the Debian packages, suites %s\n' "$(xargs <<<"$suites" | sed 's/ /, /g')"
} >"$tmp/RELEASE-NOTES.md"
(
    cd "$tmp"
    # Bare names, so that any one file downloaded beside it is checked alone (--ignore-missing).
    sums=$(find . -maxdepth 1 -type f -printf '%P\n' | LC_ALL=C sort | xargs -d '\n' sha256sum)
    echo "$sums" >SHA256SUMS
    sha256sum -c --quiet SHA256SUMS
    cat SHA256SUMS
    if [ -n "$key" ]; then
        sign SHA256SUMS.asc SHA256SUMS --armor --detach-sign
    fi
)
expected=$(release_files "$version" $signed | cut -f 1 | LC_ALL=C sort)
present=$(find "$tmp" -mindepth 1 -maxdepth 1 ! -name apt -printf '%P\n' | LC_ALL=C sort)
[ "$present" = "$expected" ] || fail "the folder holds $(xargs <<<"$present"), not $(xargs <<<"$expected") (tools/lib/release_files.sh)"
find "$tmp" -type d -exec chmod 755 {} +
find "$tmp" -type f -exec chmod 644 {} +

mv -T "$tmp" "$final"
done=true
rm -rf "$work"
step "done in $((SECONDS - started)) s: $final"
ls -lR "$final"
