#!/usr/bin/env bash
# Every lint of the tree, in one command (CI runs it; so can you, from anywhere in a checkout):
#   C++      clang-format (the style in .clang-format) and clang-tidy (the checks in .clang-tidy)
#   shell    shellcheck on every shell script (*.sh, and the files whose first line runs bash/sh)
#   Python   pyflakes3 on every Python file
#   faults   every fault of tests/fault_pass.py still applies to src/ (--check: builds nothing)
# Fails when any of them finds something; every linter runs either way, so one run shows all.
#   LINT_BUILD_DIR   where CMake writes the compile commands clang-tidy reads (default: build-lint)
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build=${LINT_BUILD_DIR:-build-lint}
status=0

# The linters, and what clang-tidy needs to configure the build (installs only what is missing).
bash tools/install_deps.sh --ci

# shellcheck source=tools/lib/step.sh
. tools/lib/step.sh
failed() {
    echo "lint: $*" >&2
    status=1
}

# Files git knows of (committed or added), so build folders and scratch files are left alone.
# In an unpacked source archive (no git checkout of its own): every file but the build folders'.
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
    tracked() { git ls-files -z --cached --others --exclude-standard -- "$@"; }
else
    tracked() {
        local names=(-true) p
        [ $# -eq 0 ] || names=(-false)
        for p in "$@"; do names+=(-o -name "$p"); done
        find . \( -path ./.git -o -path './build*' -o -path ./dist -o -name __pycache__ \) -prune \
            -o -type f \( "${names[@]}" \) -printf '%P\0' | sort -z
    }
fi

mapfile -d '' cpp < <(tracked '*.cpp' '*.h')
mapfile -d '' python < <(tracked '*.py')
shell=()
while IFS= read -r -d '' f; do
    [ -f "$f" ] || continue
    case ${f##*/} in
        *.sh) shell+=("$f") ;;
        *.*) ;;
        *) head -n 1 "$f" | grep -qE '^#!.*\b(ba)?sh\b' && shell+=("$f") ;;
    esac
done < <(tracked)

step "clang-format: ${#cpp[@]} C++ files"
clang-format --dry-run --Werror "${cpp[@]}" || failed "clang-format: run 'clang-format -i FILE' on the files above"

step "clang-tidy"
mkdir -p "$build"
# The window's icon is a header the build makes (src/window.cpp includes it).
if { cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DCMAKE_EXPORT_COMPILE_COMMANDS=ON &&
    cmake --build "$build" -j 6 --target sprite_icon; } >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; false; }; then
    mapfile -t sources < <(printf '%s\n' "${cpp[@]}" | grep -E '^(src|generators|bench)/.*\.cpp$')
    if ! run-clang-tidy -quiet -p "$build" "${sources[@]/#/$PWD/}" >"$build/clang-tidy.log" 2>&1; then
        cat "$build/clang-tidy.log"
        failed "clang-tidy"
    fi
else
    failed "cmake could not configure $build for clang-tidy"
fi

step "shellcheck: ${#shell[@]} shell scripts"
shellcheck -x "${shell[@]}" || failed "shellcheck"

step "pyflakes3: ${#python[@]} Python files"
pyflakes3 "${python[@]}" || failed "pyflakes3"

step "fault pass: the faults still apply to src/"
python3 tests/fault_pass.py --check || failed "fault pass: change the faults named above to match src/"

if [ $status -eq 0 ]; then
    echo "lint: clean"
fi
exit $status
