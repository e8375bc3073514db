#!/usr/bin/env bash
# Installs a build into a folder of its own and builds the hosts of
# examples/ against the installed tree alone: through
# find_package(korvan_img_filter), and through pkg-config; then runs them
# and the installed korvan-filter.
#   scripts/test-install.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix="$PWD/$build/install-tree"
examples="$build/install-examples"
rm -rf "$prefix" "$examples"

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S examples -B "$examples" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$examples" >/dev/null
"$examples/c_host"
"$examples/cpp_runner"
# The camera library's example develops a DNG (written by a helper of the
# tests) into a PNG.
if [ -x "$examples/develop_dng" ] && [ -x "$build/make_test_dng" ]; then
  "$build/make_test_dng" "$examples/test.dng"
  "$examples/develop_dng" "$examples/test.dng" "$examples/test.png" >/dev/null
  test -s "$examples/test.png"
  # The installed raw decoder, named: it runs from the installed tree.
  KORVAN_RAW_DECODER="$prefix/bin/korvan-raw-decoder" "$examples/develop_dng" "$examples/test.dng" \
    "$examples/test-installed-decoder.png" >/dev/null
fi

export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name korvan_img_filter.pc)")"
module=$(pkg-config --variable=module korvan_img_filter)
cc -std=c99 -Wall -Werror $(pkg-config --cflags korvan_img_filter) -DMODULE_PATH="\"$module\"" \
  examples/c_host.c -o "$examples/c_host-pc" $(pkg-config --libs korvan_img_filter)
"$examples/c_host-pc"
c++ -std=c++17 -Wall -Werror $(pkg-config --cflags korvan_img_filter_host) -DMODULE_PATH="\"$module\"" \
  examples/cpp_runner.cpp -o "$examples/cpp_runner-pc" $(pkg-config --libs korvan_img_filter_host)
"$examples/cpp_runner-pc"
if [ -f "$PKG_CONFIG_PATH/korvan_img_filter_camera.pc" ] && [ -f "$examples/test.dng" ]; then
  c++ -std=c++17 -Wall -Werror $(pkg-config --cflags korvan_img_filter_camera) -DMODULE_PATH="\"$module\"" \
    examples/develop_dng.cpp -o "$examples/develop_dng-pc" $(pkg-config --libs korvan_img_filter_camera)
  "$examples/develop_dng-pc" "$examples/test.dng" "$examples/test-pc.png" >/dev/null
fi

# The installed program finds the installed module without being told.
(unset KORVAN_MODULE; "$prefix/bin/korvan-filter" demo --out "$examples/demo" --size 64x32 --runs 1 >/dev/null)
# The installed GStreamer plugin, where it was built, finds the installed
# module without being told.
plugin=$(find "$prefix" -name libgstkorvan.so | head -n 1)
if [ -n "$plugin" ] && command -v gst-launch-1.0 >/dev/null; then
  (unset KORVAN_MODULE; GST_PLUGIN_PATH="$(dirname "$plugin")" GST_REGISTRY="$examples/registry.bin" \
    gst-launch-1.0 -q videotestsrc num-buffers=2 ! video/x-raw,width=64,height=32 ! rgb2bayer ! korvandemosaic ! \
    fakesink >/dev/null)
fi
# The installed Python package, where it was built, finds the installed module
# (the variant this processor runs best).
if [ -d "$build/python/korvan" ]; then
  site=$(dirname "$(find "$prefix" -path '*-packages/korvan/__init__.py')")
  PYTHONPATH="$(dirname "$site")" /usr/bin/python3 -c \
    "import korvan, os, sys; sys.exit(os.path.dirname(korvan.module().path) != '$prefix/lib/korvan_img_filter')"
fi
echo "install tree in $prefix: the examples and korvan-filter work"
