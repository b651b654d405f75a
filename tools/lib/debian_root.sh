# shellcheck shell=bash
# Fresh Debian roots for the CI stages and package tests that need a system of their own.
# Sourced, as root on a Debian or Ubuntu host:
#
#   . tools/lib/debian_root.sh
#   debian_root_emulate ARCH
#       lets the host run ARCH's programs: if it cannot yet, registers qemu-user-static's
#       interpreter for ARCH with binfmt_misc (mounting /proc/sys/fs/binfmt_misc if need be).
#       Needed before debian_root_base for a foreign ARCH (arm64 on an amd64 host).
#   debian_root_emulate_end
#       undoes what debian_root_emulate did, for every ARCH it was called for, and nothing
#       else: an interpreter that was registered before stays. Safe to call more than once,
#       or when nothing was done.
#   debian_root_emulate_save FILE / debian_root_emulate_restore FILE
#       write what debian_root_emulate did to FILE, and read it back in another shell, so that
#       one command registers for a whole run and another undoes it (.ci/binfmt.sh).
#   debian_root_base SUITE ARCH CACHE_DIR
#       CACHE_DIR/base: a bare Debian SUITE (bookworm, trixie...) for ARCH (amd64, arm64...),
#       a copy of the checkout's one root of that SUITE and ARCH (build-roots/SUITE-ARCH/base,
#       or under DEBIAN_ROOT_STORE), made by mmdebstrap (variant apt) from the mirror the
#       host's apt uses the first time any caller asks for it, in a temporary folder renamed
#       into place only when complete, and shared by every later caller, also at the same
#       time (a lock per root: one makes it, the others wait for it). CACHE_DIR/base is
#       copied again when that root was made again; otherwise reused as it is.
#   debian_root_fresh CACHE_DIR
#       CACHE_DIR/root: a fresh copy of CACHE_DIR/base (the last one removed first) with the
#       host's resolv.conf and hosts. The copy is thrown away after use, so its dpkg skips the fsync
#       calls that make a crash safe (force-unsafe-io): much of the time installing takes
#       under emulation.
#   debian_root_clone ROOT [CHECKOUT]
#       ROOT/src (ROOT$DEBIAN_ROOT_CLONE, with the folders above it): a clone of the committed
#       HEAD of CHECKOUT (default: the current folder's), or a copy of CHECKOUT's files when it
#       is an unpacked source archive (tools/release.sh).
#   debian_root_run [--user NAME] [--env NAME=VALUE]... ROOT ARCHIVES TITLE COMMAND [TITLE COMMAND...]
#       each COMMAND by bash -euo pipefail, in the clone (or / when there is none), in a chroot
#       in private mount and process namespaces: /proc, /sys, /dev, /dev/pts, /dev/shm and
#       the folder ARCHIVES (as /var/cache/apt/archives, so downloaded packages are kept) are
#       mounted, and unmounted again whatever happens; a process left behind ends with the
#       namespace. The environment is PATH, HOME, LANG=C.UTF-8, DEBIAN_FRONTEND=noninteractive
#       and the --env settings. --user runs the commands as the ordinary user NAME (made, with
#       a home folder, when the root has none of that name) instead of root. Prints each
#       TITLE and the seconds each COMMAND took; stops at the first that fails and returns
#       its status.
#   debian_root_copy_out ROOT PATH DEST
#       copies ROOT/PATH (a file or folder inside the root) to DEST on the host.
#   debian_root_remove DIR
#       removes DIR, refusing while anything is mounted in it.
#   debian_root_mounted_under DIR
#       true when something is mounted at DIR or below it.
#
# DEBIAN_ROOT_CLONE is where the clone is inside the root (default: /src), a path that may hold
# spaces: "/root/my projects/sprites", say, where root clones, in a home of mode 0700.
# DEBIAN_ROOT_LABEL names the caller in the step titles and messages (default: debian root);
# DEBIAN_ROOT_MIRROR=URI overrides the mirror read from apt's sources. Except debian_root_run,
# the functions print the reason and exit (status 1) when they fail: clean up in an EXIT trap.

# shellcheck source=tools/lib/step.sh
. "$(dirname "${BASH_SOURCE[0]}")/step.sh"

debian_root_emulated=()    # the binfmt_misc entries debian_root_emulate registered or enabled
debian_root_emulation_was=()  # what it did to each: registered or enabled
debian_root_binfmt_mounted=false

debian_root_fail() {
    echo "${DEBIAN_ROOT_LABEL:-debian root}: $*" >&2
    exit 1
}

debian_root_mounted_under() {
    awk -v dir="$1" '$5 == dir || index($5, dir "/") == 1 { found = 1 } END { exit !found }' /proc/self/mountinfo
}

# A root's folders are never deleted while anything is mounted inside them: rm would go on
# into the host's /dev or /proc.
debian_root_remove() {
    if debian_root_mounted_under "$1"; then
        debian_root_fail "something is still mounted under $1; not removing it"
    fi
    rm -rf --one-file-system "$1"
}

# The URI of the host's main Debian archive: the apt source that serves the host's own
# release by its code name (not -security or -updates), from deb822 .sources files or
# one-line .list files.
debian_root_mirror() {
    if [ -n "${DEBIAN_ROOT_MIRROR:-}" ]; then
        echo "$DEBIAN_ROOT_MIRROR"
        return
    fi
    local codename
    codename=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
    [ -n "$codename" ] || return 1
    local files=() f
    [ -f /etc/apt/sources.list ] && files+=(/etc/apt/sources.list)
    for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
        [ -f "$f" ] && files+=("$f")
    done
    [ ${#files[@]} -gt 0 ] || return 1
    awk -v want="$codename" '
        function flush() {
            if (types ~ /(^| )deb( |$)/ && enabled != "no" && (" " suites " ") ~ (" " want " ") && uris != "") {
                split(uris, u, " ")
                print u[1]
                found = 1
                exit
            }
            types = uris = suites = enabled = ""
        }
        FNR == 1 { flush() }
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^[ \t]*#/) next
            line = $0
            field = tolower(line); sub(/:.*/, "", field)
            value = line; sub(/^[^:]*:[ \t]*/, "", value)
            if (field == "types") types = value
            else if (field == "uris") uris = value
            else if (field == "suites") suites = value
            else if (field == "enabled") enabled = tolower(value)
            next
        }
        {
            sub(/#.*/, "")
            if ($1 != "deb") next
            i = 2
            if ($i ~ /^\[/) { while (i <= NF && $i !~ /\]$/) i++; i++ }
            if ($(i + 1) == want) { print $i; found = 1; exit }
        }
        END { if (!found) flush() }
    ' "${files[@]}"
}

debian_root_tools() {  # PACKAGE...: installs those of the host's tools that are missing
    # shellcheck source=tools/lib/apt.sh
    . "$(dirname "${BASH_SOURCE[0]}")/apt.sh"
    apt_install_missing --no-install-recommends "$@" || debian_root_fail "cannot install $*"
}

debian_root_emulate() {
    local arch=$1 qemu
    case $arch in
        arm64) qemu=aarch64 ;;
        armhf | armel) qemu=arm ;;
        riscv64 | s390x) qemu=$arch ;;
        *) debian_root_fail "no emulator known for $arch" ;;
    esac
    debian_root_tools arch-test qemu-user-static
    if arch-test "$arch" >/dev/null 2>&1; then
        echo "the host runs $arch programs already"
        return
    fi
    local binfmt=/proc/sys/fs/binfmt_misc
    if [ ! -e "$binfmt/register" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt" || debian_root_fail "cannot mount $binfmt"
        debian_root_binfmt_mounted=true
    fi
    local entry=$binfmt/qemu-$qemu
    if [ -e "$entry" ]; then
        # Registered but switched off: switched on for now, off again at the end.
        echo 1 >"$entry"
        debian_root_emulated+=("$entry") debian_root_emulation_was+=(enabled)
    else
        # As Debian's binfmt-support would register it: qemu-user-static's own description
        # of the format (magic, mask, interpreter, flags).
        local description=/usr/share/binfmts/qemu-$qemu
        [ -f "$description" ] || debian_root_fail "$description is missing (qemu-user-static)"
        local registration
        registration=$(awk -v name="qemu-$qemu" '
            { value[$1] = $2 }
            END {
                flags = ""
                if (value["preserve"] == "yes") flags = flags "P"
                if (value["fix_binary"] == "yes") flags = flags "F"
                if (value["credentials"] == "yes") flags = flags "C"
                printf ":%s:M:%s:%s:%s:%s:%s\n", name, value["offset"], value["magic"], value["mask"], value["interpreter"], flags
            }' "$description")
        printf '%s' "$registration" >"$binfmt/register" || debian_root_fail "binfmt_misc refused qemu-$qemu"
        debian_root_emulated+=("$entry") debian_root_emulation_was+=(registered)
    fi
    arch-test "$arch" >/dev/null || debian_root_fail "the host still cannot run $arch programs"
    echo "$arch programs run through qemu-user (${debian_root_emulation_was[-1]} $entry)"
}

debian_root_emulate_end() {
    local i entry
    for ((i = ${#debian_root_emulated[@]} - 1; i >= 0; i--)); do
        entry=${debian_root_emulated[i]}
        [ -e "$entry" ] || continue
        if [ "${debian_root_emulation_was[i]}" = registered ]; then
            echo -1 >"$entry"  # removes the entry
            echo "binfmt_misc: $entry removed again"
        else
            echo 0 >"$entry"
            echo "binfmt_misc: $entry switched off again"
        fi
    done
    debian_root_emulated=() debian_root_emulation_was=()
    if $debian_root_binfmt_mounted; then
        umount /proc/sys/fs/binfmt_misc || true
        debian_root_binfmt_mounted=false
    fi
}

debian_root_emulate_save() {  # as global declarations, read back inside a function
    declare -p debian_root_emulated debian_root_emulation_was debian_root_binfmt_mounted |
        sed 's/^declare -/declare -g -/' >"$1"
}

debian_root_emulate_restore() {
    # shellcheck disable=SC1090  # written by debian_root_emulate_save
    . "$1"
}

# The architecture a root's packages are built for, and its release's code name.
debian_root_identity() {
    local root=$1
    [ -x "$root/usr/bin/apt-get" ] && [ -f "$root/etc/debian_version" ] || return 1
    local arch codename
    arch=$(awk '$0 == "Package: dpkg" { p = 1 } p && /^Architecture:/ { print $2; exit }' "$root/var/lib/dpkg/status")
    codename=$(sed -n 's/^VERSION_CODENAME=//p' "$root/etc/os-release")
    echo "$codename $arch"
}

debian_root_store=${DEBIAN_ROOT_STORE:-$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)/build-roots}

# DIR/base, made by the function MAKE unless it is a root of SUITE ARCH already and MAKE
# --current DIR/base says it is current; made in a temporary folder renamed into place only
# when complete, under DIR's lock (released when the caller's shell exits, should it fail).
debian_root_locked_make() {
    local suite=$1 arch=$2 dir=$3 make=$4
    local base=$dir/base lock old identity tmp
    mkdir -p "$dir"
    exec {lock}>"$dir/lock"
    flock "$lock"
    for old in "$dir"/base.tmp.*; do
        if [ -e "$old" ]; then
            debian_root_remove "$old"  # a root left half-made by an interrupted run
        fi
    done
    identity=$(debian_root_identity "$base" || true)
    if [ "$identity" = "$suite $arch" ] && "$make" --current "$base"; then
        echo "cached: $base (Debian $(cat "$base/etc/debian_version"), $arch)"
    else
        if [ -e "$base" ]; then
            echo "made again: $base (${identity:-incomplete})"
            debian_root_remove "$base"
        fi
        tmp=$(mktemp -d "$dir/base.tmp.XXXXXX")
        if ! "$make" "$tmp"; then
            debian_root_remove "$tmp"
            debian_root_fail "could not make the Debian $suite $arch root $base"
        fi
        mv -T "$tmp" "$base"
        echo "made: $base (Debian $(cat "$base/etc/debian_version"), $arch)"
    fi
    exec {lock}>&-
}

debian_root_base() {
    local suite=$1 arch=$2 cache=$3
    local shared=$debian_root_store/$suite-$arch
    # shellcheck disable=SC2317  # called by debian_root_locked_make
    debian_root_mmdebstrap() {  # the one root of SUITE ARCH; "made" records when
        if [ "$1" = --current ]; then
            [ -f "$shared/made" ]
            return
        fi
        debian_root_tools mmdebstrap
        local mirror
        mirror=$(debian_root_mirror || true)
        [ -n "$mirror" ] || debian_root_fail "cannot read the Debian mirror from /etc/apt/sources.list{,.d/} (set DEBIAN_ROOT_MIRROR=URI)"
        echo "mirror: the host's main Debian archive, from its apt sources"
        mmdebstrap --quiet --variant=apt --mode=root --architectures="$arch" "$suite" "$1" "$mirror" &&
            date +%s.%N >"$shared/made"
    }
    # shellcheck disable=SC2317  # called by debian_root_locked_make
    debian_root_copy_shared() {  # the caller's copy, current while it is of that making
        if [ "$1" = --current ]; then
            cmp -s "$cache/base.from" "$shared/made"
            return
        fi
        cp -a --reflink=auto "$shared/base/." "$1/" && cp "$shared/made" "$cache/base.from"
    }
    debian_root_locked_make "$suite" "$arch" "$shared" debian_root_mmdebstrap
    debian_root_locked_make "$suite" "$arch" "$cache" debian_root_copy_shared
}

debian_root_fresh() {
    local cache=$1
    [ -d "$cache/base" ] || debian_root_fail "no base root in $cache: debian_root_base first"
    if [ -e "$cache/root" ]; then
        debian_root_remove "$cache/root"
    fi
    cp -a "$cache/base" "$cache/root"
    cp -L /etc/resolv.conf "$cache/root/etc/resolv.conf"
    # A bare root has no /etc/hosts, and without it "localhost" names nothing: every machine
    # has one, so the root gets the host's.
    [ ! -f /etc/hosts ] || cp -L /etc/hosts "$cache/root/etc/hosts"
    echo force-unsafe-io >"$cache/root/etc/dpkg/dpkg.cfg.d/debian-root-unsafe-io"
}

debian_root_clone() {
    local root=$1 checkout=${2:-.}
    local src=$root${DEBIAN_ROOT_CLONE:-/src}
    mkdir -p "$(dirname "$src")"
    # An unpacked source archive (tools/release.sh; its COMMIT file names the commit): its files
    # are copied, without the build folders.
    if [ -f "$checkout/COMMIT" ] && [ "$(git -C "$checkout" rev-parse --show-toplevel 2>/dev/null)" != "$(cd "$checkout" && pwd -P)" ]; then
        mkdir "$src"
        tar -C "$checkout" --exclude='./build*' --exclude=./dist -cf - . | tar -C "$src" -xf -
        echo "source archive: $(cd "$checkout" && pwd), $(awk '$1 == "commit" { print $2 }' "$checkout/COMMIT")"
        return
    fi
    local head
    head=$(git -C "$checkout" rev-parse HEAD) || debian_root_fail "$checkout is not a git checkout"
    git clone --quiet --no-hardlinks --no-checkout "$checkout" "$src"
    git -C "$src" -c advice.detachedHead=false checkout --quiet --detach "$head"
    if [ -n "$(git -C "$checkout" status --porcelain --untracked-files=no)" ]; then
        echo "note: uncommitted changes in $(cd "$checkout" && pwd) are not tested; the clone is HEAD"
    fi
    echo "commit: $(git -C "$src" log -1 --format='%h %s')"
}

debian_root_copy_out() {
    local root=$1 path=$2 dest=$3
    [ -e "$root/$path" ] || debian_root_fail "no $path in $root"
    cp -a -- "$root/$path" "$dest"
}

# An ordinary user in the root, made when missing, and an entry for it in passwd, group and
# shadow written directly: useradd is not in every root. Prints its uid:gid.
debian_root_user() {
    local root=$1 name=$2
    local ids
    ids=$(awk -F: -v name="$name" '$1 == name { print $3 ":" $4 }' "$root/etc/passwd")
    if [ -z "$ids" ]; then
        local id
        id=$(awk -F: 'FILENAME ~ /passwd$/ || FILENAME ~ /group$/ { used[$3] = 1 }
                      END { for (i = 1000; i in used; i++) ; print i }' "$root/etc/passwd" "$root/etc/group")
        echo "$name:x:$id:$id::/home/$name:/bin/bash" >>"$root/etc/passwd"
        echo "$name:x:$id:" >>"$root/etc/group"
        echo "$name:!:1::::::" >>"$root/etc/shadow"
        mkdir -p "$root/home/$name"
        chown "$id:$id" "$root/home/$name"
        ids=$id:$id
    fi
    echo "$ids"
}

# Runs in the new namespaces (passed in by its text: declare -f).
debian_root_in_namespaces() {
    set -euo pipefail
    local label=$1 root=$2 archives=$3 userspec=$4 home=$5 clone=$6 env_count=$7
    shift 7
    local env=("${@:1:env_count}")
    shift "$env_count"
    mounts=()  # global: the EXIT trap reads it after this function returns
    # shellcheck disable=SC2317  # run by the EXIT trap
    unmount_all() {
        local i
        for ((i = ${#mounts[@]} - 1; i >= 0; i--)); do
            umount "${mounts[i]}" || umount -l "${mounts[i]}" || true
        done
    }
    trap unmount_all EXIT
    mnt() {  # mount arguments..., target last
        mount "$@"
        mounts+=("${!#}")
    }
    # The root a mount point of its own: then a root made inside it (a CI run in a fresh root
    # whose stages make roots) can make its mounts private there too, which needs its "/" to
    # be a mount point.
    mnt --bind "$root" "$root"
    mnt -t proc proc "$root/proc"
    mnt -t sysfs sysfs "$root/sys"
    mnt --bind /dev "$root/dev"
    mnt --bind /dev/pts "$root/dev/pts"
    mkdir -p "$root/dev/shm"
    mnt -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
    mnt --bind "$archives" "$root/var/cache/apt/archives"

    local as=()
    [ -z "$userspec" ] || as=(--userspec="$userspec" --groups="${userspec#*:}")
    local dir=/
    [ ! -d "$root$clone" ] || dir=$clone
    printf -v dir %q "$dir"
    local step_label=$label
    while [ $# -gt 0 ]; do
        local t=$SECONDS
        step "$1"
        chroot "${as[@]}" "$root" /usr/bin/env -i PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
            HOME="$home" LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "${env[@]}" \
            /bin/bash -euo pipefail -c "cd $dir && $2"
        step_elapsed "$t"
        shift 2
    done
}

debian_root_run() {
    local userspec="" home=/root env=()
    while [ $# -gt 0 ]; do
        case $1 in
            --user) userspec=$2 home=/home/$2; shift 2 ;;
            --env) env+=("$2"); shift 2 ;;
            *) break ;;
        esac
    done
    if [ $# -lt 4 ] || [ $(($# % 2)) -ne 0 ]; then
        debian_root_fail "usage: debian_root_run [--user NAME] [--env NAME=VALUE]... ROOT ARCHIVES TITLE COMMAND [TITLE COMMAND...]"
    fi
    local root=$1 archives=$2
    shift 2
    [ -d "$root/usr" ] || debian_root_fail "no root in $root"
    debian_root_tools mount  # not in a minimal Debian (a CI run in a fresh root)
    mkdir -p "$archives"
    if [ -n "$userspec" ]; then
        userspec=$(debian_root_user "$root" "$userspec")
    fi
    unshare --mount --pid --fork --propagation private \
        bash -c "$(declare -f step step_elapsed debian_root_in_namespaces); debian_root_in_namespaces \"\$@\"" debian_root_in_namespaces \
        "${DEBIAN_ROOT_LABEL:-debian root}" "$root" "$archives" "$userspec" "$home" "${DEBIAN_ROOT_CLONE:-/src}" \
        "${#env[@]}" "${env[@]}" "$@"
}
