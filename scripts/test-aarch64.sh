#!/usr/bin/env bash
# Cross-builds the project for 64-bit ARM Linux (the module variant neon,
# the host library, and the camera library and korvan-filter where the
# AArch64 builds of their libraries are installed), checks the module's
# export and instructions with the AArch64 binutils, and runs the tests
# under qemu-aarch64 (named by the toolchain file; binfmt plays no part).
#   scripts/test-aarch64.sh [build-dir] [cmake options...]     (default: build-aarch64)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-aarch64}
shift || true
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh aarch64

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/aarch64-linux-gnu.cmake "$@" >/dev/null
cmake --build "$build" -j "$jobs"
(cd "$build" && ctest --output-on-failure -j "$jobs" --timeout 900 </dev/null)
