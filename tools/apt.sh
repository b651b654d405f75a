# shellcheck shell=bash
# Installs Debian packages that are missing, as root or through sudo. Sourced by the scripts
# that install what they need (install_deps.sh, windows.sh, deb.sh):
#
#   . tools/apt.sh
#   apt_install_missing [--no-install-recommends] PACKAGE...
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
