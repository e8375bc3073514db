#!/usr/bin/env bash
# Measures every slot and pair on one thread and on every core beside the
# peers, then writes the results, the chart and the tables of the
# performance notes:
#   docs/performance/all_cores.json   Google Benchmark's JSON output
#   docs/performance/all_cores.png    the chart
#   docs/performance.md               the section between the all-cores markers
#
#   scripts/bench-all-cores.sh [all_cores_bench flags...]
# e.g. --threads=1,4,15 or --benchmark_filter=slot6. REPETITIONS (default 7)
# sets the repetitions of each case; they run interleaved at random, so a
# change of machine load falls on every case alike.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh build bench
build=build-bench
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DKORVAN_BUILD_BENCH=ON -DKORVAN_BUILD_TESTS=OFF \
  -DKORVAN_BUILD_TOOLS=OFF >/dev/null
# Every module variant, so that the benchmark loads the fastest this
# processor runs.
variants=$(cmake --build "$build" --target help | sed -n 's/^\.\.\. \(korvan_img_filter_dll_[a-z0-9]*\)$/\1/p')
cmake --build "$build" -j "$(nproc)" --target all_cores_bench $variants

# Debian's Python, which has python3-matplotlib, even where another python3
# comes first on PATH.
python=/usr/bin/python3
[ -x "$python" ] || python=python3

out=docs/performance
mkdir -p "$out"
echo "load before the run: $(uptime)"
"$build"/all_cores_bench \
  --benchmark_repetitions="${REPETITIONS:-7}" --benchmark_enable_random_interleaving=true \
  --benchmark_min_time=0.1 --benchmark_report_aggregates_only=true \
  --benchmark_out="$out/all_cores.json.part" --benchmark_out_format=json "$@" 2> "$out/all_cores.log"
cat "$out/all_cores.log" >&2
mv "$out/all_cores.json.part" "$out/all_cores.json"
others=$(sed -n 's/.*other programs kept \([0-9.]*\) of.*/\1/p' "$out/all_cores.log")
rm -f "$out/all_cores.log"
echo "load after the run: $(uptime)"
"$python" scripts/all_cores_report.py "$out/all_cores.json" --load-at-end "$(cat /proc/loadavg)" \
  ${others:+--others-busy "$others"} \
  --chart "$out/all_cores.png" --chart-link performance/all_cores.png --readme docs/performance.md
echo "wrote $out/all_cores.json, $out/all_cores.png and the all-cores section of docs/performance.md"
