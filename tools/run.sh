#!/usr/bin/env bash
# Installs what is missing, builds the program in Release and runs it from data/.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install_deps.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release
cmake --build build -j "$(nproc)" --target sprites
cd data
exec ../build/sprites
