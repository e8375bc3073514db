#!/usr/bin/env bash
# Runs a pipeline whose caps the demosaic refuses many times over, many at
# once (the machine loaded by the runs themselves and by busy loops on
# every CPU), and counts the runs that do not end within a time limit.
#
#   refused_caps_runs.sh PLUGIN_DIR [RUNS] [AT_ONCE]
#
# PLUGIN_DIR holds libgstkorvan.so (build/gstreamer/plugin). Prints the
# exit statuses seen and the number of hung runs; exits non-zero when any
# run hung or a run ended other than with gst-launch's error status.
set -euo pipefail
plugin_dir=${1:?plugin folder}
runs=${2:-500}
at_once=${3:-$(( $(nproc) * 2 ))}
limit=20  # seconds; a run takes well under one

export GST_PLUGIN_PATH=$plugin_dir
export GST_REGISTRY=$(mktemp -u /tmp/korvan-refused-registry.XXXXXX)
gst-inspect-1.0 korvandemosaic >/dev/null

pipeline="videotestsrc num-buffers=2 ! video/x-raw,width=3,height=3 ! rgb2bayer ! korvandemosaic ! video/x-raw,format=BGRx ! fakesink"
results=$(mktemp -d /tmp/korvan-refused-runs.XXXXXX)

# One busy loop per CPU for the length of the runs.
hogs=()
for _ in $(seq "$(nproc)"); do
  bash -c "while :; do :; done" &
  hogs+=($!)
done
stop_hogs() { kill "${hogs[@]}" 2>/dev/null || true; rm -f "$GST_REGISTRY"; }
trap stop_hogs EXIT

one_run() {
  local status=0
  # shellcheck disable=SC2086
  timeout -s KILL "$limit" gst-launch-1.0 -q $pipeline >"$results/$1.log" 2>&1 || status=$?
  echo "$status" >"$results/$1.status"
}
export -f one_run
export results limit pipeline
seq "$runs" | xargs -P "$at_once" -I{} bash -c 'one_run {}'

stop_hogs
hung=$( (grep -lx 137 "$results"/*.status || true) | wc -l)
echo "runs: $runs, at once: $at_once, time limit: ${limit} s"
echo "exit statuses (count status):"
cat "$results"/*.status | sort | uniq -c
echo "hung: $hung"
# gst-launch ends a pipeline that posts an error with status 1.
others=$( (grep -Lx 1 "$results"/*.status || true) | wc -l)
rm -rf "$results"
[ "$hung" -eq 0 ] && [ "$others" -eq 0 ]
