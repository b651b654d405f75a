#!/usr/bin/env bash
# The README's test command as a newcomer with an account of their own runs it: an ordinary
# user with sudo (tools/install_deps.sh installs through it), from a copy of the tree under
# ~/my projects/sprites (a folder name with a space), in a home of mode 0700. For a fresh root
# of its own (.ci/debian13 runs it there), as root, from any folder of the tree to copy:
#
#   bash tools/lib/user_test.sh [NAME]     the user NAME (default: newcomer), made if missing
#
# The tree is copied as it is, without its build folders: a git clone with its history, an
# unpacked source archive with its COMMIT. The run gets a login's environment (PATH, HOME,
# LANG=C.UTF-8) and CI from this one. Ends with the test command's status.
set -euo pipefail
cd "$(dirname "$0")/../.."
name=${1:-newcomer}
[ "$(id -u)" = 0 ] || { echo "user_test.sh: needs root (it makes a user)" >&2; exit 1; }

# shellcheck source=tools/lib/apt.sh
. tools/lib/apt.sh
apt_install_missing --no-install-recommends sudo passwd
if ! id "$name" >/dev/null 2>&1; then
    useradd --create-home --shell /bin/bash "$name"
fi
home=$(getent passwd "$name" | cut -d: -f6)
chmod 0700 "$home"
echo "$name ALL=(ALL) NOPASSWD: ALL" >"/etc/sudoers.d/$name"
chmod 0440 "/etc/sudoers.d/$name"

clone="$home/my projects/sprites"
rm -rf "$clone"
mkdir -p "$clone"
tar --exclude='./build*' --exclude=./dist -cf - . | tar -C "$clone" -xf -
chown -R "$name:" "$home/my projects"
echo "as $name (home $(stat -c %a "$home")), in $clone"
# shellcheck disable=SC2016  # expanded by the user's shell
sudo -u "$name" env -i PATH=/usr/local/bin:/usr/bin:/bin HOME="$home" LANG=C.UTF-8 CI="${CI:-}" \
    bash -euo pipefail -c 'cd "$HOME/my projects/sprites" && bash tools/test.sh'
