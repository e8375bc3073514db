#!/usr/bin/env bash
# Builds the module variants and korvan-filter (Release, in build/) and runs the demo:
# a built-in test chart through every conversion the module offers.
#   scripts/demo.sh [OUTPUT_FOLDER]     (default: korvan-demo)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-korvan-demo}"
jobs=$(nproc)
[ "$jobs" -gt 8 ] && jobs=8

scripts/install-deps.sh build

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=OFF -DKORVAN_BUILD_TOOLS=ON >/dev/null
# Every module variant, so the program loads the fastest this processor runs.
cmake --build build -j "$jobs" --target korvan-filter korvan_modules

build/korvan-filter demo --out "$out"
echo "The PNG files are in $(cd "$out" && pwd)"
