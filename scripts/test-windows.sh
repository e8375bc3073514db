#!/usr/bin/env bash
# Builds the 32-bit and the 64-bit Windows DLLs and their test programs with
# the i686 and x86-64 mingw-w64 toolchains, checks the DLLs' export and
# import tables, and runs the tests under 32-bit and 64-bit Wine. Needs no
# display and no input.
#   scripts/test-windows.sh [build-dir] [cmake options...]
# (default build-win; the 64-bit build goes to the same name with 64 added)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-win}
shift || true
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh build windows

status=0
for target in "$build:mingw-i686" "${build}64:mingw-x86_64"; do
  dir=${target%%:*}
  cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="cmake/${target#*:}.cmake" "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  # The build's own Wine prefix and settings (written by CMake), headless.
  (
    . "$dir/wine-environment.sh"
    unset DISPLAY WAYLAND_DISPLAY
    rc=0
    (cd "$dir" && ctest --output-on-failure --timeout 600 </dev/null) || rc=$?
    # Let the prefix's wine server finish before the build folder is used again.
    wineserver -w || true
    exit $rc
  ) || status=$?
done
exit $status
