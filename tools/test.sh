#!/usr/bin/env bash
# Installs what is missing, then configures, builds and tests with one preset of
# CMakePresets.json: the configure, build and test presets of that name (docs/testing.md).
#   PRESET=NAME   the preset (default: default, which builds in build/)
#   CI=true       warnings are errors, and a test layer whose tools are missing is an error
set -euo pipefail
cd "$(dirname "$0")/.."
preset=${PRESET:-default}

bash tools/install_deps.sh
# Which presets build with clang is CMakePresets.json's to say (CMake resolves what each
# inherits); clang and its sanitizer runtimes come with the CI set.
if cmake --preset "$preset" -N | grep -q '^ *CMAKE_CXX_COMPILER="clang++"$'; then
    bash tools/install_deps.sh --ci
fi
# The compat library's development files, unpacked aside: the host keeps its own.
if [ "$preset" = compat ]; then
    bash tools/compat_sdl.sh
fi
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
cmake --preset "$preset"
cmake --build --preset "$preset"
# The compat preset's build must run on the library unpacked aside, not the host's: else it
# would test the original library a second time and call it the compat one.
if [ "$preset" = compat ] && ! ldd build-compat/sprites | grep -qF "$PWD/build-sdl12-compat/"; then
    echo "test.sh: build-compat/sprites does not load the SDL in build-sdl12-compat/:" >&2
    ldd build-compat/sprites | grep -i sdl >&2
    exit 1
fi
ctest --preset "$preset"
