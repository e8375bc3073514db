#!/usr/bin/env bash
# Builds the 32-bit Windows DLL and its test program with the i686 mingw-w64
# toolchain, checks the DLL's export and import tables, and runs the tests
# under Wine. Needs no display and no input.
#   scripts/test-windows.sh [build-dir] [cmake options...]     (default: build-win)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
shift || true
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh build windows

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-i686.cmake "$@" >/dev/null
cmake --build "$build" -j "$jobs"

# The build's own Wine prefix and settings (written by CMake), headless.
. "$build/wine-environment.sh"
unset DISPLAY WAYLAND_DISPLAY
status=0
(cd "$build" && ctest --output-on-failure --timeout 600 </dev/null) || status=$?
# Let the prefix's wine server finish before the build folder is used again.
wineserver -w || true
exit $status
