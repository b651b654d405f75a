# shellcheck shell=bash
# What a release's folder holds: the one list that tools/release.sh makes and writes into the
# release notes, and that .ci/release and .ci/deb check against. Sourced from the top of a
# checkout (it reads debian/changelog):
#
#   . tools/lib/release_files.sh
#   release_packages                the Debian packages, "SUITE ARCH" each, in build order
#   release_debian_version SUITE [CHANGELOG]
#                                   the package version for that Debian release (1.0.0-1~deb12u1)
#   release_stamp_changelog CHANGELOG SUITE
#                                   puts that version's entry on top of a copy's changelog
#                                   (tools/deb.sh, before it builds)
#   release_deb SUITE ARCH          that package's file name
#   release_files VERSION [signed]  every file at the folder's top, "NAME<tab>WHAT IT IS" a line
#                                   (signed: with the signature and the public key)
#
# The Debian revision comes from debian/changelog's top entry (1.0.0-1); each Debian release
# gets it with "~debNNu1" after it, so that one upstream version built for several releases
# sorts older release first (~ sorts before anything) and an upgrade of Debian takes it along.

release_packages=("bookworm amd64" "trixie amd64" "bookworm arm64" "bookworm armhf")

release_suite_number() {  # SUITE: its Debian version number
    case $1 in
        bookworm) echo 12 ;;
        trixie) echo 13 ;;
        *) return 1 ;;
    esac
}

release_debian_version() {
    local number
    number=$(release_suite_number "$1") || return 1
    echo "$(sed -n '1s/^sprites (\([^)]*\)).*/\1/p' "${2:-debian/changelog}")~deb${number}u1"
}

release_stamp_changelog() {  # CHANGELOG SUITE: the entry of that Debian release's build on top
    local changelog=$1 suite=$2 version trailer
    version=$(release_debian_version "$suite" "$changelog") || return 1
    # Dated one second after the entry below it (an entry must be newer than the one before):
    # the package's times (SOURCE_DATE_EPOCH) are the release's, a second on, on the same day.
    trailer=$(grep -m 1 '^ -- ' "$changelog")
    when=$(date -u -R -d "@$(($(date -d "${trailer##*>  }" +%s) + 1))") || return 1
    { printf 'sprites (%s) %s; urgency=medium\n\n  * Built for Debian %s (%s).\n\n%s  %s\n\n' \
        "$version" "$suite" "$(release_suite_number "$suite")" "$suite" "${trailer%>  *}>" "$when"
      cat "$changelog"; } >"$changelog.new"
    mv "$changelog.new" "$changelog"
}

release_deb() {
    echo "sprites_$(release_debian_version "$1")_$2.deb"
}

release_package_for() {  # SUITE ARCH: who it is for, one line
    local system
    system="Debian $(release_suite_number "$1")"
    case $2 in
        amd64) echo "$system on a PC (64-bit x86)" ;;
        arm64) echo "$system or 64-bit Raspberry Pi OS on 64-bit ARM (arm64)" ;;
        armhf) echo "$system or 32-bit Raspberry Pi OS on 32-bit ARM (armhf)" ;;
        *) echo "$system, $2" ;;
    esac
}

release_files() {
    local version=$1 signed=${2:-} debian package
    debian=$(sed -n '1s/^sprites (\([^)]*\)).*/\1/p' debian/changelog)
    printf '%s\t%s\n' "sprites-$version.tar.gz" "the source: the commit's tree in one folder sprites-$version/, with a file COMMIT naming the commit and its time"
    for package in "${release_packages[@]}"; do
        # shellcheck disable=SC2086  # SUITE ARCH
        printf '%s\t%s\n' "$(release_deb $package)" "$(release_package_for $package)"
    done
    printf '%s\t%s\n' "sprites_$version.orig.tar.gz" "the Debian source package's upstream tarball: sprites-$version.tar.gz, byte for byte"
    printf '%s\t%s\n' "sprites_$debian.debian.tar.xz" "the Debian source package's debian/ folder"
    printf '%s\t%s\n' "sprites_$debian.dsc" "the Debian source package (dpkg-source -x sprites_$debian.dsc)"
    printf '%s\t%s\n' "sprites-$version-windows-x86_64.zip" "64-bit Windows: unpack it and run sprites.exe"
    printf '%s\t%s\n' "RELEASE-NOTES.md" "what changed, and these files"
    printf '%s\t%s\n' "SHA256SUMS" "the SHA-256 of every other file here but SHA256SUMS.asc"
    if [ "$signed" = signed ]; then
        printf '%s\t%s\n' "SHA256SUMS.asc" "SHA256SUMS's detached signature"
        printf '%s\t%s\n' "sprites-archive-keyring.gpg" "the public key that signs SHA256SUMS and the apt repository"
    fi
}
