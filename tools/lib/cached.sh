# shellcheck shell=bash
# Helpers for the scripts that build libraries of their own once and keep them in their build
# folder (windows.sh, fuzz.sh). Sourced:
#
#   . tools/lib/cached.sh
#   logged LOG COMMAND...                 runs COMMAND with its output in LOG, shown (the end
#                                         of it) only if it fails
#   cached FUNCTION FOLDER [NAME...]      makes FOLDER with FUNCTION unless it is there already,
#                                         made by the same recipe (see below)

logged() {  # log file, command...
    local log=$1
    shift
    "$@" >"$log" 2>&1 || {
        local status=$?
        tail -n 60 "$log" >&2
        echo "failed ($status): $*; the whole log is $log" >&2
        return "$status"
    }
}

# Makes $2 from the build function $1 unless it is there. The function fills the folder given
# to it; that folder becomes $2 by one rename only once it is complete, so an interrupted build
# is never taken for a finished one. The folder records the text of the functions it was made
# with ($1 and the other functions named) and the values of the variables named, and is made
# again when they change.
# Two runs that share a folder (CI's stages side by side) take turns: the second waits on the
# folder's lock, then finds it made.
cached() {  # build function, folder, names of the other functions and variables it uses...
    local lock
    mkdir -p "$(dirname "$2")"
    exec {lock}>"$2.lock"
    flock "$lock"
    # Not in a condition, so that errexit still stops a build that fails (the scripts that
    # source this use set -e; the lock goes with the process).
    cached_unlocked "$@"
    exec {lock}>&-
}

cached_unlocked() {
    local make=$1 dest=$2 work=$2.partial recipe name
    recipe=$(for name in "$make" "${@:3}"; do declare -f "$name" || declare -p "$name"; done | sha256sum | cut -d ' ' -f 1)
    if [ -d "$dest" ] && [ "$(cat "$dest/.recipe" 2>/dev/null)" = "$recipe" ]; then
        echo "kept from an earlier run: $dest"
        return
    fi
    if [ -d "$dest" ]; then
        echo "made again, its recipe changed: $dest"
        rm -rf "$dest"
    fi
    rm -rf "$work"
    mkdir -p "$work"
    "$make" "$work"
    echo "$recipe" >"$work/.recipe"
    mv -T "$work" "$dest"
}
