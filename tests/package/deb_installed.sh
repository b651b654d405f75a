#!/usr/bin/env bash
# The installed package as a user meets it. Run by .ci/deb in a fresh Debian root where the
# package was installed with apt-get, as an ordinary user, in their home folder, each check on
# a private Xvfb (with Xvfb, xdotool, x11-utils and man-db installed):
#
#   deb-installed run      the command (found on a login shell's PATH), the menu entry's command,
#                          the command in a folder with the user's own pictures, and its one line
#                          of reason with only one of them, with a refused one and with no
#                          DISPLAY; the manual page; the pages in /usr/share/doc/sprites (every
#                          link leads to an installed page)
#   deb-installed gone     the command once the installed pictures are gone (.ci/deb removes
#                          them as root first)
#
# SPRITES_USER_EMULATION=1: it runs under qemu-user (see program_of).
#
# A window check: the process is the installed program, working in the expected folder; it
# opens one 640 x 480 window whose title counts in bare digits; pressing Escape does not quit
# it, releasing Escape does, with status 0, leaving no window; nothing is printed.
# Prints what it checked; fails (status 1) at the first check that does not hold.
set -euo pipefail
trap 'echo "deb-installed: line $LINENO failed: $BASH_COMMAND" >&2' ERR

program=/usr/libexec/sprites/sprites
pictures=/usr/share/games/sprites
sprites=(bash -lc 'exec sprites')  # as a user's terminal runs it: a login shell's PATH
work=$(mktemp -d)
xvfb=""
# Xvfb is waited for, so nothing of it holds the root's mounts when the caller unmounts them.
trap 'if [ -n "$xvfb" ]; then kill "$xvfb" 2>/dev/null && wait "$xvfb" 2>/dev/null; fi; rm -rf "$work"' EXIT

fail() {
    echo "deb-installed: $*" >&2
    exit 1
}
ok() { echo "ok: $*"; }

# Polls COMMAND... every 0.1 s for up to SECONDS; true as soon as it succeeds.
within() {
    local seconds=$1 i
    shift
    for ((i = 0; i < seconds * 10; i++)); do
        if "$@"; then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# Xvfb on a display it picks itself. -noreset: SDL 1.2.15 opens the display twice at start-up,
# and a server that resets when its last client leaves drops the second connection now and then.
start_x() {
    Xvfb -displayfd 9 -screen 0 1024x768x24 -nolisten tcp -noreset 9>"$work/display" >"$work/xvfb.log" 2>&1 &
    xvfb=$!
    within 10 grep -qs '^[0-9]' "$work/display" || fail "Xvfb did not start: $(cat "$work/xvfb.log")"
    DISPLAY=:$(head -n 1 "$work/display")
    export DISPLAY
}

# The top-level windows of the size the program opens, as ids, one a line.
program_windows() {
    xwininfo -root -children | awk '/^ +0x[0-9a-f]+ / && / 640x480\+/ { print $1 }'
}
has_window() { [ -n "$(program_windows)" ]; }
title() { xprop -id "$1" WM_NAME | sed -n 's/^WM_NAME([A-Z0-9_]*) = "\(.*\)"$/\1/p'; }
digits() { [[ $(title "$1") =~ ^[0-9]+$ ]]; }
ended() { ! kill -0 "$1" 2>/dev/null; }
# The program a process runs. Under user-mode emulation (SPRITES_USER_EMULATION=1: .ci/deb in a
# root of another architecture, run through qemu-user by binfmt_misc) the kernel's exe is the
# emulator, and the program it runs is the emulator's first argument.
program_of() {
    local exe
    exe=$(readlink "/proc/$1/exe")
    if [ "${SPRITES_USER_EMULATION:-}" = 1 ] && [[ ${exe##*/} == qemu-* ]]; then
        local argv=()
        mapfile -d '' argv <"/proc/$1/cmdline"
        exe=${argv[1]:-}
    fi
    echo "$exe"
}
silent() {  # NAME STDOUT STDERR
    if [ -s "$2" ] || [ -s "$3" ]; then
        fail "$1: printed: $(cat "$2" "$3")"
    fi
}

# check_window NAME FOLDER WORKING COMMAND...: runs COMMAND in FOLDER and makes the window
# checks, expecting the program to work in the folder WORKING.
check_window() {
    local name=$1 folder=$2 working=$3
    shift 3
    local out err
    out=$(mktemp -p "$work") err=$(mktemp -p "$work")
    (cd "$folder" && exec "$@") >"$out" 2>"$err" </dev/null &
    local pid=$!
    within 10 has_window || fail "$name: no 640x480 window within 10 s"
    local exe cwd
    exe=$(program_of "$pid") cwd=$(readlink "/proc/$pid/cwd")
    [ "$exe" = "$program" ] || fail "$name: the process runs $exe, not $program"
    [ "$cwd" = "$working" ] || fail "$name: the program works in $cwd, not $working"
    local windows
    windows=$(program_windows)
    [ "$(wc -l <<<"$windows")" = 1 ] || fail "$name: more than one 640x480 window: $windows"
    local window=$windows
    # The title is set once a second; the first is a count, and so is one a second later.
    within 5 digits "$window" || fail "$name: the title is '$(title "$window")', not bare digits, after 5 s"
    local first second
    first=$(title "$window")
    sleep 1.2
    second=$(title "$window")
    [[ $second =~ ^[0-9]+$ ]] || fail "$name: the title became '$second'"
    [ "$first" -gt 0 ] || [ "$second" -gt 0 ] || fail "$name: no frames counted ($first, $second)"
    xdotool windowfocus --sync "$window"
    xdotool keydown Escape
    sleep 0.5
    kill -0 "$pid" 2>/dev/null || fail "$name: pressing Escape quit the program (it quits on the release)"
    xdotool keyup Escape
    within 10 ended "$pid" || fail "$name: still running 10 s after Escape was released"
    local status=0
    wait "$pid" || status=$?
    [ "$status" = 0 ] || fail "$name: exit status $status after Escape, not 0"
    ! has_window || fail "$name: a window is left after the program ended"
    silent "$name" "$out" "$err"
    ok "$name: started in $folder, works in $working; a 640x480 window titled $first, then $second; quit on Escape's release, status 0, nothing printed"
}

# check_failure NAME FOLDER REASON COMMAND...: COMMAND in FOLDER ends by itself with status 1,
# printing nothing on stdout and one line on stderr, "sprites: " and then a match of the
# extended regular expression REASON (a program that showed the installed pictures instead
# would run on).
check_failure() {
    local name=$1 folder=$2 reason=$3
    shift 3
    local out err
    out=$(mktemp -p "$work") err=$(mktemp -p "$work")
    (cd "$folder" && exec "$@") >"$out" 2>"$err" </dev/null &
    local pid=$!
    if ! within 10 ended "$pid"; then
        kill "$pid"
        fail "$name: still running after 10 s; it should have ended with status 1"
    fi
    local status=0
    wait "$pid" || status=$?
    [ "$status" = 1 ] || fail "$name: exit status $status, not 1"
    silent "$name" "$out" /dev/null
    if [ "$(wc -l <"$err")" != 1 ] || ! grep -Eq "^sprites: $reason" "$err" || grep -q $'\e' "$err"; then
        fail "$name: stderr is not one line 'sprites: $reason...': $(cat "$err")"
    fi
    ok "$name: in $folder, status 1, said: $(cat "$err")"
}

case "${1:-}" in
    run)
        [ "$(id -u)" != 0 ] || fail "run it as an ordinary user"
        cd "$HOME"
        start_x
        # A login shell's PATH, as a user's terminal has it (Debian's /etc/profile adds /usr/games).
        command=$(bash -lc 'command -v sprites') || fail "sprites is not on a login shell's PATH"
        [ "$command" = /usr/games/sprites ] || fail "sprites on PATH is $command, not /usr/games/sprites"
        ok "sprites on PATH: $command"
        check_window "the command" "$HOME" "$pictures" "${sprites[@]}"

        # The menu entry, run as a desktop does: Exec in the folder Path names.
        mapfile -t entries < <(dpkg -L sprites | grep '^/usr/share/applications/.*\.desktop$')
        [ ${#entries[@]} = 1 ] || fail "expected one desktop entry in the package: ${entries[*]}"
        exec_line=$(sed -n 's/^Exec=//p' "${entries[0]}")
        path_line=$(sed -n 's/^Path=//p' "${entries[0]}")
        [[ $exec_line != *%* ]] || fail "the entry's Exec has field codes, which this check does not expand: $exec_line"
        [ "$path_line" = "$pictures" ] || fail "the entry's Path is '$path_line', not $pictures"
        read -ra entry_command <<<"$exec_line"
        check_window "the menu entry" "$path_line" "$path_line" "${entry_command[@]}"

        # The user's own pictures: copies, so the folder is told by where the program works.
        own=$(mktemp -d -p "$HOME" own.XXXXXX) half=$(mktemp -d -p "$HOME" half.XXXXXX)
        cp "$pictures/obrazek.bmp" "$pictures/pozadi.bmp" "$own/"
        check_window "own pictures" "$own" "$own" "${sprites[@]}"
        cp "$pictures/pozadi.bmp" "$half/"
        check_failure "only pozadi.bmp in the folder" "$half" 'no picture file obrazek\.bmp: ' "${sprites[@]}"
        printf 'BM%060d' 0 | tr 0 '\0' >"$half/obrazek.bmp"  # a 40-byte header of 0 bits a pixel
        check_failure "a refused picture" "$half" \
            'obrazek\.bmp is refused by rule 4 in /usr/share/doc/sprites/limits\.md: ' "${sprites[@]}"
        check_failure "no DISPLAY" "$own" 'DISPLAY is not set' env -u DISPLAY "${sprites[@]}"
        rm -r "$own" "$half"

        # The pages for the installed program, uncompressed, linking only to each other.
        docs=/usr/share/doc/sprites
        for page in README.md limits.md; do
            [ -f "$docs/$page" ] || fail "no $docs/$page"
        done
        for page in "$docs"/*.md; do
            while read -r target; do
                linked=${target%%#*}
                [ -f "$docs/${linked:-${page##*/}}" ] || fail "$page links to $target, which is not installed"
            done < <(grep -o '](\([^)]*\))' "$page" | sed 's/^](//; s/)$//')
        done
        ok "$docs: $(cd "$docs" && echo ./*.md), every link to a page beside them"

        page=$(man -w sprites) || fail "man finds no page for sprites"
        for section in NAME SYNOPSIS DESCRIPTION "EXIT STATUS" ENVIRONMENT FILES; do
            MANWIDTH=80 man sprites 2>/dev/null | grep -qx "$section" || fail "the manual page has no $section section"
        done
        ok "man sprites: $page"
        ;;
    gone)
        [ "$(id -u)" != 0 ] || fail "run it as an ordinary user"
        cd "$HOME"
        start_x
        if [ -e "$pictures" ]; then
            what="pictures removed, $pictures left empty"
            [ -z "$(ls -A "$pictures")" ] || fail "$pictures is not empty"
            reason="no picture files $pictures/obrazek\.bmp and $pictures/pozadi\.bmp: "
        else
            what="$pictures removed"
            reason="neither picture is here, nor the folder they are installed in, $pictures: "
        fi
        check_failure "the command, $what" "$HOME" "$reason" "${sprites[@]}"
        ;;
    *) fail "usage: deb-installed run|gone" ;;
esac
