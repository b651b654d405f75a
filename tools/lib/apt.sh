# shellcheck shell=bash
# Installs Debian packages that are missing, as root or through sudo, and fetches Debian's
# source packages. Sourced by the scripts that install what they need (install_deps.sh,
# windows.sh, deb.sh, fuzz.sh):
#
#   . tools/lib/apt.sh
#   apt_install_missing [--no-install-recommends] PACKAGE...
#   apt_fetch_source DEST PACKAGE [SUITE]   (described where it is defined, below)
#
# Asks dpkg which packages are installed and installs only the others. Before installing,
# every missing package is looked up in the apt sources; if one is not there, it is named on
# stderr and nothing is installed (status 1).

apt_sudo=()
if [ "$(id -u)" != 0 ]; then
    apt_sudo=(sudo)
fi
# Other jobs may hold apt's lock for a while: wait for it rather than fail. env keeps the
# non-interactive front end through sudo.
apt_get=("${apt_sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600)

apt_installed() {
    dpkg-query -W -f='${Status}\n' "$1" 2>/dev/null | grep -q '^install ok installed'
}

# The version apt would install, or nothing when no source offers the package.
apt_candidate() {
    apt-cache policy -- "$1" 2>/dev/null | sed -n 's/^ *Candidate: *//p' | grep -v '^(none)$' || true
}

apt_install_missing() {
    local options=()
    if [ "${1:-}" = --no-install-recommends ]; then
        options+=("$1")
        shift
    fi
    local missing=() p
    for p in "$@"; do
        apt_installed "$p" || missing+=("$p")
    done
    [ ${#missing[@]} -gt 0 ] || return 0
    echo "installing: ${missing[*]}"
    "${apt_get[@]}" update -qq
    local unavailable=()
    for p in "${missing[@]}"; do
        [ -n "$(apt_candidate "$p")" ] || unavailable+=("$p")
    done
    if [ ${#unavailable[@]} -gt 0 ]; then
        local release
        release=$(. /etc/os-release 2>/dev/null && echo "${PRETTY_NAME:-}")
        for p in "${unavailable[@]}"; do
            echo "apt.sh: package '$p' is not available from this system's apt sources${release:+ ($release)}" >&2
        done
        echo "apt.sh: nothing installed; needed: ${missing[*]}" >&2
        return 1
    fi
    "${apt_get[@]}" install -y -qq "${options[@]}" "${missing[@]}" >/dev/null
}

# Fetches Debian's source package PACKAGE into the folder DEST (made if need be; it must hold
# nothing else), unpacked with Debian's patches applied, and sets apt_source_dir to the
# unpacked tree. It uses a private apt state holding only source entries, made from the
# machine's own apt sources, so the system's apt configuration is left as it was. With SUITE
# (a release's code name, e.g. trixie) the entries name that release instead of the machine's
# own, on the same mirrors: the source of a newer release, fetched on this one. Needs
# dpkg-dev (dpkg-source) and xz-utils.
#
#   apt_fetch_source DEST PACKAGE [SUITE]
apt_fetch_source() {
    local dest=$1 package=$2 suite=${3:-} apt_dir f
    local rename=(-e '')
    if [ -n "$suite" ]; then
        local own
        own=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
        [ -n "$own" ] || { echo "apt.sh: no VERSION_CODENAME in /etc/os-release" >&2; return 1; }
        # bookworm, bookworm-updates and bookworm-security become the other release's three.
        rename=(-e "s/\\b$own\\b/$suite/g")
    fi
    mkdir -p "$dest"
    if [ -n "$(ls -A "$dest")" ]; then
        echo "apt.sh: $dest is not empty; apt_fetch_source needs a folder of its own" >&2
        return 1
    fi
    apt_dir=$(mktemp -d)
    mkdir -p "$apt_dir/sources.list.d" "$apt_dir/lists/partial" "$apt_dir/cache"
    local sources=()
    shopt -s nullglob
    sources=(/etc/apt/sources.list.d/*.sources)
    shopt -u nullglob
    for f in "${sources[@]}"; do
        sed -E -e 's/^Types:.*/Types: deb-src/' "${rename[@]}" "$f" >"$apt_dir/sources.list.d/$(basename "$f")"
    done
    if [ -f /etc/apt/sources.list ]; then
        sed -nE "${rename[@]}" -e 's/^deb[[:space:]]/deb-src /p' /etc/apt/sources.list >"$apt_dir/sources.list.d/main.list"
    fi
    local apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
                    -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
                    -o "APT::Sandbox::User=$(id -un)" -o "DPkg::Lock::Timeout=600")
    # Another repository without source entries fails the update but not the fetch below.
    apt-get "${apt_opts[@]}" update -qq || echo "apt-get update reported errors; trying the fetch anyway" >&2
    local status=0
    (cd "$dest" && apt-get "${apt_opts[@]}" source -qq "$package" >/dev/null) || status=$?
    rm -rf "$apt_dir"
    [ "$status" = 0 ] || return "$status"
    apt_source_dir=$(find "$dest" -mindepth 1 -maxdepth 1 -type d)
    if [ -z "$apt_source_dir" ] || [ "$(wc -l <<<"$apt_source_dir")" != 1 ]; then
        echo "apt.sh: apt-get source $package unpacked no single folder into $dest" >&2
        return 1
    fi
}
