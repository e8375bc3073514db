#!/usr/bin/env bash
# Executed instructions per pixel of one transform call on a 1920x1080
# frame, the AVX module (x86-64, under qemu-x86_64 -cpu max) beside the
# neon module (AArch64, under qemu-aarch64), counted by the qemu plugin
# beside this script: each case runs once with no call and once with one,
# and the difference is the call's. Prints a Markdown table.
#   bench/insn_count/insn_count.sh [x86-build] [aarch64-build] [case...]
# (default: build, build-aarch64 and the cases of the table in
# docs/performance.md; insn_count_driver.cpp lists every case it knows).
# Both builds need the target insn_count_driver (part of bench/; the
# AArch64 build: scripts/test-aarch64.sh, or the toolchain file with
# -DKORVAN_BUILD_BENCH=ON).
set -euo pipefail
cd "$(dirname "$0")/../.."
x86=${1:-build}
arm=${2:-build-aarch64}
shift $(($# < 2 ? $# : 2))
cases=("$@")
[ ${#cases[@]} -gt 0 ] || cases=(fast_bgr4 fast_bgr4_smooth fast_bgr4_matrix fast_bgr4_wide
  fast_bgr3 fast_bgr3_smooth fast_bgr3_matrix fast_bgr3_wide yuv8_bgr4 yuv8_bgr3 yuv16_rgb6 yuv16_bgr4 yuv16_bgr3
  hq8_bgr4 hq16_rgb6 filter8 filter8_sharpen filter8_denoise filter8_y800 filter16)
plugin=$x86/insn_count_plugin.so
cc -shared -fPIC -O2 -o "$plugin" bench/insn_count/insn_count_plugin.c
pixels=$((1920 * 1080))

count() {  # emulator words..., then driver module case calls: the instructions
  "$@" 2>&1 >/dev/null | sed -n 's/^instructions //p'
}
per_pixel() {  # build emulator-words module case
  local build=$1 module=$2 case=$3
  shift 3
  local none one
  none=$(count "$@" -plugin "$plugin" "$build/insn_count_driver" "$module" "$case" 0)
  one=$(count "$@" -plugin "$plugin" "$build/insn_count_driver" "$module" "$case" 1)
  awk -v a="$none" -v b="$one" -v n="$pixels" 'BEGIN { printf "%.2f", (b - a) / n }'
}

echo "| kernel (1920x1080, one call) | AVX module, x86-64 | neon module, AArch64 | neon / AVX |"
echo "|---|---:|---:|---:|"
for case in "${cases[@]}"; do
  avx=$(per_pixel "$x86" "$x86/korvan_img_filter_dll_avx1.so" "$case" qemu-x86_64 -cpu max)
  neon=$(per_pixel "$arm" "$arm/korvan_img_filter_dll_neon.so" "$case" \
    qemu-aarch64 -L /usr/aarch64-linux-gnu -E LD_LIBRARY_PATH=/usr/aarch64-linux-gnu/lib)
  echo "| $case | $avx | $neon | $(awk -v a="$avx" -v b="$neon" 'BEGIN { printf "%.2f", b / a }') |"
done
