#!/usr/bin/env bash
# Builds and runs the whole test suite: the release build (and hosts built
# against its installed tree), the Python package's tests, the ASan + UBSan
# build, the threaded runner under ThreadSanitizer, a minute of fuzzing, the
# 32-bit and 64-bit Windows DLLs under Wine, and the AArch64 build under
# qemu-aarch64. Every build treats compiler warnings as errors.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh build windows aarch64 fuzz python gstreamer

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVAN_WERROR=ON -DKORVAN_BUILD_BENCH=ON -DKORVAN_BUILD_TOOLS=ON \
  >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
scripts/test-install.sh build
# The Python package from the build tree, with Debian's interpreter (whose
# numpy and pybind11 it is built for). Any failure, or no test found, fails.
PYTHONPATH=build/python /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_SANITIZE=ON -DKORVAN_WERROR=ON \
  -DKORVAN_BUILD_BENCH=OFF -DKORVAN_BUILD_TOOLS=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")

# The stripe-parallel runner's tests and the GStreamer elements' (when built),
# module included, under ThreadSanitizer: any report fails the run.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_TSAN=ON -DKORVAN_WERROR=ON \
  -DKORVAN_BUILD_BENCH=OFF -DKORVAN_BUILD_TOOLS=OFF >/dev/null
tsan_targets=(korvan_host_tests)
# (grep reads the whole list: an early exit would fail the pipe under pipefail)
cmake --build build-tsan --target help | grep korvan_gst_tests >/dev/null && tsan_targets+=(korvan_gst_tests)
cmake --build build-tsan -j "$jobs" --target "${tsan_targets[@]}"
(cd build-tsan && TSAN_OPTIONS="halt_on_error=1 exitcode=66" ctest --output-on-failure -R '^korvan_(host|gst)_tests$')

# A minute of fuzzing every transform from the committed seeds.
scripts/fuzz.sh 60 build-fuzz -DKORVAN_WERROR=ON

scripts/test-windows.sh build-win -DKORVAN_WERROR=ON

scripts/test-aarch64.sh build-aarch64 -DKORVAN_WERROR=ON
