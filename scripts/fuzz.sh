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
# The raw decoding fuzzer, where the camera library is built. (grep reads
# the whole list: with -q it would stop at the match, and the listing's
# broken pipe would fail the test under pipefail.)
raw=0
if cmake --build "$build" --target help | grep korvan_raw_decoding_fuzzer >/dev/null; then
  targets+=(korvan_raw_decoding_fuzzer)
  raw=1
fi
cmake --build "$build" -j "$jobs" --target "${targets[@]}"

mkdir -p "$build/corpus"
failed=0
# run_fuzzer NAME WHAT LOG FUZZER [libFuzzer options and corpora...]: runs
# it for $seconds, prints the end of its log, and records a finding (the
# fuzzer's non-zero status) in $failed.
run_fuzzer() {
  local name=$1 what=$2 log=$3 fuzzer=$4 status=0
  shift 4
  "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=4096 -print_final_stats=1 -artifact_prefix="$build/$name-" \
    "$@" >"$log" 2>&1 || status=$?
  echo "== fuzz: $what"
  grep -v -E '^(#[0-9]+.*(NEW|REDUCE|pulse)|"|###### )' "$log" | tail -n 30
  if [ "$status" -ne 0 ]; then
    echo "fuzz: the $what fuzzer reported a finding (log: $log; input in $build/)" >&2
    failed=1
  fi
}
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
  run_fuzzer "$name" "$name transform" "$build/fuzz-$name.log" "$build/korvan_transform_fuzzer_$name" \
    -timeout=20 -max_len=4096 -fork="$jobs" "$build/corpus" tests/fuzz/corpus
done
if [ "$raw" -eq 1 ]; then
  # One process at a time: every input starts worker processes of its own.
  mkdir -p "$build/raw-corpus"
  run_fuzzer raw "raw decoding" "$build/fuzz-raw.log" "$build/korvan_raw_decoding_fuzzer" \
    -timeout=30 -max_len=65536 "$build/raw-corpus" tests/fuzz/raw_corpus
else
  echo "fuzz: raw decoding skipped (the camera library is not built)"
fi
exit $failed
