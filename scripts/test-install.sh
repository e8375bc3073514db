#!/usr/bin/env bash
# Installs a build into a folder of its own and builds hosts against the
# installed tree alone: one through find_package(korvan_img_filter), one
# through pkg-config; then runs both and the installed korvan-filter.
#   scripts/test-install.sh [build-dir]     (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
prefix="$PWD/$build/install-tree"
rm -rf "$prefix" "$build/install-consumer"

cmake --install "$build" --prefix "$prefix" >/dev/null

cmake -S tests/install_consumer -B "$build/install-consumer" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$build/install-consumer" >/dev/null
"$build/install-consumer/consumer"

export PKG_CONFIG_PATH="$(dirname "$(find "$prefix" -name korvan_img_filter.pc)")"
module=$(pkg-config --variable=module korvan_img_filter)
cc -std=c99 -Wall -Werror $(pkg-config --cflags korvan_img_filter) -DMODULE_PATH="\"$module\"" \
  tests/install_consumer/consumer.c -o "$build/install-consumer/consumer-pc" $(pkg-config --libs korvan_img_filter)
"$build/install-consumer/consumer-pc"

# The installed program finds the installed module without being told.
(unset KORVAN_MODULE; "$prefix/bin/korvan-filter" demo --out "$build/install-consumer/demo" --size 64x32 --runs 1 >/dev/null)
# The installed Python package, where it was built, finds the installed module.
if [ -d "$build/python/korvan" ]; then
  site=$(dirname "$(find "$prefix" -path '*-packages/korvan/__init__.py')")
  PYTHONPATH="$(dirname "$site")" /usr/bin/python3 -c \
    "import korvan, sys; sys.exit(korvan.module().path != '$prefix/lib/korvan_img_filter/' + korvan._paths.MODULE_NAME)"
fi
echo "install tree in $prefix: both consumers and korvan-filter work"
