#!/usr/bin/env bash
# Installs what is missing, builds everything (program, tests, benchmarks) and runs every test.
#   BUILD_DIR   where to build (default: build)
#   CI=true     warnings are errors
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}

bash tools/install_deps.sh
werror=OFF
if [ "${CI:-}" = true ]; then
    werror=ON
fi
# Extra arguments, split at spaces.
read -ra cmake_args <<<"${CMAKE_ARGS:-}"
read -ra ctest_args <<<"${CTEST_ARGS:-}"
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DSPRITES_WERROR="$werror" "${cmake_args[@]}"
cmake --build "$build" -j "$(nproc)"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)" "${ctest_args[@]}"
