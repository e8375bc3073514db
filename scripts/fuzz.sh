#!/usr/bin/env bash
# Builds the transform fuzzer (clang, libFuzzer, ASan + UBSan) and runs it
# for a bounded time from the committed seed corpus. Fails on any finding;
# the input that caused it is left in the build folder as crash-*, leak-*,
# timeout-* or oom-*.
#   scripts/fuzz.sh [seconds] [build-dir] [cmake options...]     (default: 60, build-fuzz)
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
cmake --build "$build" -j "$jobs" --target korvan_transform_fuzzer

mkdir -p "$build/corpus"
# $jobs fuzzing processes side by side (fork mode). A finding stops the run
# with a non-zero status; the log's end shows it.
status=0
"$build/korvan_transform_fuzzer" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=4096 \
  -max_len=4096 -fork="$jobs" -print_final_stats=1 -artifact_prefix="$build/" \
  "$build/corpus" tests/fuzz/corpus >"$build/fuzz.log" 2>&1 || status=$?
grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$build/fuzz.log" | tail -n 60
if [ "$status" -ne 0 ]; then
  echo "fuzz: the transform fuzzer reported a finding (log: $build/fuzz.log; input in $build/)" >&2
  exit 1
fi
