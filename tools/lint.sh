#!/usr/bin/env bash
# Every lint of the tree: bash tools/lint.sh (from anywhere in a checkout). Fails when any
# linter finds something; all of them run either way. What each checks: docs/ci.md (lint).
set -uo pipefail
cd "$(dirname "$0")/.." || exit 1
build="build-lint"  # the lint preset's folder (CMakePresets.json)
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}  # CI gives each of its stages a share of the cores
status=0

# The linters are installed by bash tools/install_deps.sh --ci (CI's install step), not here:
# a missing one is named and nothing runs.
missing=0
for tool in clang-format:clang-format clang-tidy:clang-tidy run-clang-tidy:clang-tidy \
    cmake:cmake cmake-lint:cmake-format shellcheck:shellcheck pyflakes3:pyflakes3; do
    if ! command -v "${tool%%:*}" >/dev/null; then
        echo "lint: ${tool%%:*} is missing (package ${tool#*:}): run 'bash tools/install_deps.sh --ci'" >&2
        missing=1
    fi
done
[ $missing = 0 ] || exit 1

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
mapfile -d '' cmake_files < <(tracked '*CMakeLists.txt' '*.cmake')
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
# The lint preset: the compile commands of everything built, the tests among them; its build
# makes the window's icon, a header src/window.cpp includes.
if { cmake --preset lint && cmake --build --preset lint -j "$jobs"; } >"$build/configure.log" 2>&1 ||
    { cat "$build/configure.log"; false; }; then
    # Every C++ file the build compiles (the picture fuzzer's have a build of their own,
    # against an instrumented SDL: tests/pictures/fuzz.sh).
    mapfile -t sources < <(python3 -c 'import json, sys; print("\n".join(sorted({e["file"] for e in json.load(open(sys.argv[1]))})))' \
        "$build/compile_commands.json")
    echo "${#sources[@]} files"
    if ! run-clang-tidy -quiet -j "$jobs" -p "$build" "${sources[@]}" >"$build/clang-tidy.log" 2>&1; then
        cat "$build/clang-tidy.log"
        failed "clang-tidy"
    fi
else
    failed "cmake could not configure $build for clang-tidy"
fi

step "cmake-lint: ${#cmake_files[@]} CMake files"
# The settings are in .cmake-format.yaml.
cmake-lint --config-files .cmake-format.yaml -- "${cmake_files[@]}" >"$build/cmake-lint.log" 2>&1 ||
    { cat "$build/cmake-lint.log"; failed "cmake-lint"; }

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
