#!/usr/bin/env bash
# Builds and runs the whole test suite: the release build with every part
# (and hosts built against its installed tree), the Python package's tests,
# the build without any optional dependency, the ASan + UBSan build, the
# threaded runner under ThreadSanitizer, a minute of fuzzing, the 32-bit and
# 64-bit Windows DLLs under Wine, and the AArch64 build under qemu-aarch64.
# Every build treats compiler warnings as errors.
# It installs every package group whose parts it builds, the benchmarks'
# peers included, so a fresh machine runs the same suite as a used one.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh build bench windows aarch64 fuzz python gstreamer

cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKORVAN_WERROR=ON -DKORVAN_BUILD_BENCH=ON -DKORVAN_BUILD_TOOLS=ON \
  >/dev/null
cmake --build build -j "$jobs"
(cd build && ctest --output-on-failure -j "$jobs")
scripts/test-install.sh build
# The Python package from the build tree, with Debian's interpreter (whose
# numpy and pybind11 it is built for). Any failure, or no test found, fails.
PYTHONPATH=build/python /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
# The wheel (built from the release build's objects, every module variant
# inside), installed offline into a fresh virtual environment that sees
# Debian's numpy, and the package's tests run against the installed copy
# from another folder.
wheel_dir=$(mktemp -d)
KORVAN_CMAKE_BUILD_DIR=build /usr/bin/python3 -m build --wheel --no-isolation --outdir "$wheel_dir/dist" . >/dev/null
/usr/bin/python3 -m venv --system-site-packages "$wheel_dir/venv"
"$wheel_dir/venv/bin/pip" install -q --no-index "$wheel_dir"/dist/korvan-*.whl
(cd "$wheel_dir" && venv/bin/python -c 'import korvan, sys; assert korvan.__file__.startswith(sys.prefix)' &&
  venv/bin/python -m pytest -q -p no:cacheprovider "$OLDPWD/python/tests")
rm -rf "$wheel_dir"

# As on a machine without any optional package: the parts that need one are
# left out and their tests report themselves skipped; the rest builds
# without a warning and passes.
cmake -S . -B build-minimal -DCMAKE_BUILD_TYPE=Release -DKORVAN_MINIMAL=ON -DKORVAN_WERROR=ON >/dev/null
cmake --build build-minimal -j "$jobs"
(cd build-minimal && ctest --output-on-failure -j "$jobs")

cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_SANITIZE=ON -DKORVAN_WERROR=ON \
  -DKORVAN_BUILD_BENCH=OFF -DKORVAN_BUILD_TOOLS=ON >/dev/null
cmake --build build-asan -j "$jobs"
(cd build-asan && ctest --output-on-failure -j "$jobs")
# The Python package under the same sanitizers. The interpreter is not
# instrumented, so the runtime (and the C++ library whose exceptions it
# intercepts) is preloaded; the interpreter's own leaks are not reported.
if [ -d build-asan/python/korvan ]; then
  LD_PRELOAD="$(gcc -print-file-name=libasan.so) $(gcc -print-file-name=libstdc++.so)" ASAN_OPTIONS=detect_leaks=0 \
    PYTHONPATH=build-asan/python /usr/bin/python3 -m pytest -q -p no:cacheprovider python/tests
fi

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
