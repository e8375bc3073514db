#!/usr/bin/env bash
# Builds the transform fuzzer of each module variant (clang, libFuzzer,
# ASan + UBSan) and runs each one this processor can run for a bounded time
# from the committed seed corpus, then the camera raw decoding fuzzer (the
# decoder's workers built with the sanitizers too) from its seeds. Fails on
# any finding; the input that caused it is left in the build folder as
# <variant>-crash-*, -leak-*, -timeout-* or -oom-* (raw-... for raw
# decoding).
#   scripts/fuzz.sh [seconds] [build-dir] [cmake options...]     (default: 60 per variant, build-fuzz)
# New inputs that reach new code go to <build-dir>/corpus, not into the
# committed seeds.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
build=${2:-build-fuzz}
shift $(( $# < 2 ? $# : 2 ))
jobs=$(( $(nproc) < 8 ? $(nproc) : 8 ))

scripts/install-deps.sh build fuzz

CC=clang CXX=clang++ cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKORVAN_FUZZ=ON \
  -DKORVAN_BUILD_TESTS=OFF -DKORVAN_BUILD_BENCH=OFF -DKORVAN_BUILD_TOOLS=OFF "$@" >/dev/null
# The variants and the processor flags (as the kernel reports them, which
# it clears when the operating system does not save the registers) each
# needs, joined by "+".
variants="avx1:avx avx2:avx2 avx512:avx512f+avx512bw+avx512vl+avx512dq"
targets=()
for v in $variants; do targets+=("korvan_transform_fuzzer_${v%%:*}"); done
# The raw decoding fuzzer, where the camera library is built.
raw=0
if cmake --build "$build" --target help | grep -q korvan_raw_decoding_fuzzer; then
  targets+=(korvan_raw_decoding_fuzzer)
  raw=1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/corpus"
failed=0
for v in $variants; do
  name=${v%%:*} flags=${v#*:} missing=
  for flag in ${flags//+/ }; do
    grep -qw "$flag" /proc/cpuinfo || missing="$missing $flag"
  done
  if [ -n "$missing" ]; then
    echo "fuzz: $name skipped (this processor lacks$missing)"
    continue
  fi
  # $jobs fuzzing processes side by side (fork mode). A finding stops the
  # run with a non-zero status; the log's end shows it.
  status=0
  "$build/korvan_transform_fuzzer_$name" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
    -max_len=4096 -fork="$jobs" -print_final_stats=1 -artifact_prefix="$build/$name-" \
    "$build/corpus" tests/fuzz/corpus >"$build/fuzz-$name.log" 2>&1 || status=$?
  echo "== fuzz: $name"
  grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$build/fuzz-$name.log" | tail -n 30
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the $name transform fuzzer reported a finding (log: $build/fuzz-$name.log; input in $build/)" >&2
    failed=1
  fi
done
if [ "$raw" -eq 1 ]; then
  # One process at a time: every input starts worker processes of its own.
  mkdir -p "$build/raw-corpus"
  status=0
  "$build/korvan_raw_decoding_fuzzer" -max_total_time="$seconds" -timeout=30 -rss_limit_mb=4096 \
    -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/raw-" \
    "$build/raw-corpus" tests/fuzz/raw_corpus >"$build/fuzz-raw.log" 2>&1 || status=$?
  echo "== fuzz: raw decoding"
  grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$build/fuzz-raw.log" | tail -n 30
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the raw decoding fuzzer reported a finding (log: $build/fuzz-raw.log; input in $build/)" >&2
    failed=1
  fi
else
  echo "fuzz: raw decoding skipped (the camera library is not built)"
fi
exit $failed
