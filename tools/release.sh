#!/usr/bin/env bash
# Makes a release of the committed HEAD into dist/VERSION/, as root on a Debian 12 host, from a
# clean clone; what it holds, how it is made and signed: docs/release.md. The work is
# tools/release.py's (python3 is installed first where it is missing).
#
#   bash tools/release.sh                   everything, into dist/VERSION/
#   bash tools/release.sh --check-versions  only the check that the versions agree
#
#   SPRITES_SIGNING_KEY=KEY  signs the checksums and the apt repository with KEY, a secret key
#                            of the user's GnuPG keyring (GNUPGHOME); unset: made unsigned
#   RELEASE_DIST=DIR         where VERSION/ is made (default: dist)
#   RELEASE_CACHE=DIR        the logs, the Windows build, the unpacked source (default: build-dist)
#   RELEASE_PARALLEL=0       the packages one at a time (default: side by side)
set -euo pipefail
cd "$(dirname "$0")/.."
case "$*" in
    "") command="make" ;;
    --check-versions) command="check-versions" ;;
    *) echo "release: usage: bash tools/release.sh [--check-versions]" >&2; exit 1 ;;
esac
if ! command -v python3 >/dev/null; then
    # shellcheck source=tools/lib/apt.sh
    . tools/lib/apt.sh
    # Its output (debconf's notes on a fresh system, say) is shown only when it fails.
    if ! installed=$(apt_install_missing --no-install-recommends python3 2>&1); then
        echo "$installed" >&2
        echo "release: cannot install python3" >&2
        exit 1
    fi
fi
exec python3 tools/release.py "$command"
