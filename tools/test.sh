#!/usr/bin/env bash
# Installs what is missing, builds everything (program, tests, benchmarks) and runs every test;
# a build folder tools/run.sh made without tests gets them.
#   BUILD_DIR    where to build (default: build)
#   PRESET       the configuration, a configure preset of CMakePresets.json (default: release)
#   CMAKE_ARGS   more arguments for CMake's configure step, split at spaces
#   CTEST_ARGS   more arguments for ctest, split at spaces (-L unit, say)
#   CI=true      warnings are errors, and a test layer whose tools are missing is an error
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
preset=${PRESET:-release}

# clang and its sanitizer runtimes come with the CI set.
deps=()
case $preset in
    clang | asan | tsan) deps=(--ci) ;;
esac
bash tools/install_deps.sh "${deps[@]}"
werror=OFF
if [ "${CI:-}" = true ]; then
    werror=ON
fi
read -ra cmake_args <<<"${CMAKE_ARGS:-}"
read -ra ctest_args <<<"${CTEST_ARGS:-}"
cmake --preset "$preset" -B "$build" -DBUILD_TESTING=ON -DSPRITES_WERROR="$werror" "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)"
# Not ctest --preset: it would test the preset's own folder, whatever --test-dir says.
ctest --test-dir "$build" --output-on-failure --no-tests=error -j "$(nproc)" "${ctest_args[@]}"
