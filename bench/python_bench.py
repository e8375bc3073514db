#!/usr/bin/env python3
"""The Python package korvan beside OpenCV's Python calls on the same arrays,
and beside the direct C++ runner calls (runner_calls_bench) it wraps, in one
run: one thread and every CPU, 4096x3072 and 1920x1080 (640x480 for the
package's cost per call).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py --build build [--repeat 9]
        [--threads 1,15] [--json out.json]

Cases: hq8 (high-quality demosaic, 8-bit RGGB to BGR, every colour stage on)
against cv2.cvtColor(..., COLOR_BayerBG2BGR_VNG) and _EA (OpenCV names the
order by the second row and column: its "BG" is an RGGB mosaic); hq16 (16-bit
to 16-bit BGRA) against _EA on the 16-bit mosaic; fast (fast demosaic to BGR)
against COLOR_BayerBG2BGR; filter8 (plane filter, sharpen 7 = an amount of
about 1, denoise 10) against an unsharp mask of GaussianBlur (5x5) and
addWeighted (amount 1); yuv8 (YU8p to BGR) alone. OpenCV runs with
cv2.setNumThreads(T). Times are medians of --repeat calls after one
unmeasured call; "new" calls allocate their result as OpenCV's do, "out"
calls write into an array allocated once, as the C++ calls do.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import time

import cv2
import numpy as np

import korvan

LIVELY = korvan.ColorParams(matrix=[[1.6, -0.4, -0.2], [-0.3, 1.5, -0.2], [0.0, -0.6, 1.6]], gains=(1.9, 1.0, 1.5),
                            contrast=0.2, brightness=0.02, saturation=1.2, hue=0.03)


def picture(h, w, top):
    """Ramps and rings with a little noise: a smooth picture with edges."""
    y, x = np.mgrid[0:h, 0:w].astype(np.float32)
    r = np.hypot(x - w / 2, y - h / 2)
    v = 0.5 + 0.25 * np.sin(r * r / (4.0 * w)) + 0.2 * (x / w - 0.5) + 0.05 * np.random.default_rng(1).random((h, w))
    return np.clip(v * top, 0, top).astype(np.uint8 if top == 255 else np.uint16)


def median_seconds(call, repeat):
    call()
    times = []
    for _ in range(repeat):
        t0 = time.perf_counter()
        call()
        times.append(time.perf_counter() - t0)
    return statistics.median(times)


def cpp_medians(build, threads, sizes, repeat):
    """Median real time of each runner_calls_bench case, in seconds."""
    exe = os.path.join(build, "runner_calls_bench")
    module = os.path.join(build, "korvan_img_filter_dll_avx1.so")
    out = subprocess.run(
        [exe, f"--module={module}", "--threads=" + ",".join(map(str, threads)),
         "--sizes=" + ",".join(f"{w}x{h}" for w, h in sizes), f"--benchmark_repetitions={repeat}",
         "--benchmark_report_aggregates_only=true", "--benchmark_format=json", "--benchmark_min_time=0.05"],
        check=True, capture_output=True, text=True).stdout
    result = {}
    for b in json.loads(out)["benchmarks"]:
        if b.get("aggregate_name") == "median":
            name = b["run_name"].replace("/real_time", "")
            result[name] = b["real_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9, "s": 1.0}[b["time_unit"]]
    return result


def package_cases(h, w, t):
    """(case, korvan call with a new result, korvan call into out=, peers by name)."""
    raw8, raw16 = picture(h, w, 255), picture(h, w, 65535)
    plane = picture(h, w, 255)
    yuv = np.stack([picture(h, w, 255), np.full((h, w), 120, np.uint8), np.full((h, w), 140, np.uint8)])
    o3, o16, op = np.empty((h, w, 3), np.uint8), np.empty((h, w, 4), np.uint16), np.empty((h, w), np.uint8)
    blur, sharp = np.empty_like(plane), np.empty_like(plane)
    return [
        ("hq8", lambda: korvan.demosaic(raw8, "rggb", params=LIVELY, threads=t),
         lambda: korvan.demosaic(raw8, "rggb", params=LIVELY, out=o3, threads=t),
         {"VNG": lambda: cv2.cvtColor(raw8, cv2.COLOR_BayerBG2BGR_VNG),
          "EA": lambda: cv2.cvtColor(raw8, cv2.COLOR_BayerBG2BGR_EA)}),
        ("hq16", lambda: korvan.demosaic(raw16, "rggb", order="bgra", params=LIVELY, threads=t),
         lambda: korvan.demosaic(raw16, "rggb", order="bgra", params=LIVELY, out=o16, threads=t),
         {"EA": lambda: cv2.cvtColor(raw16, cv2.COLOR_BayerBG2BGR_EA)}),
        ("fast", lambda: korvan.demosaic_fast(raw8, "rggb", threads=t),
         lambda: korvan.demosaic_fast(raw8, "rggb", out=o3, threads=t),
         {"bilinear": lambda: cv2.cvtColor(raw8, cv2.COLOR_BayerBG2BGR)}),
        ("filter8", lambda: korvan.plane_filter(plane, sharpen=7, denoise=10, threads=t),
         lambda: korvan.plane_filter(plane, sharpen=7, denoise=10, out=op, threads=t),
         {"unsharp": lambda: cv2.addWeighted(plane, 2.0, cv2.GaussianBlur(plane, (5, 5), 0, dst=blur), -1.0, 0,
                                             dst=sharp)}),
        ("yuv8", lambda: korvan.yuv_to_rgb(yuv, threads=t), lambda: korvan.yuv_to_rgb(yuv, out=o3, threads=t), {}),
    ]


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeat", type=int, default=9)
    ap.add_argument("--threads", default=f"1,{korvan._core.affinity_threads()}")
    ap.add_argument("--json")
    args = ap.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    sizes = [(4096, 3072), (1920, 1080), (640, 480)]
    cpp = cpp_medians(args.build, threads, sizes, args.repeat)
    rows = []
    for w, h in sizes:
        for t in threads:
            cv2.setNumThreads(t)
            for case, new, into, peers in package_cases(h, w, t):
                name = f"{case}/{w}x{h}/threads:{t}"
                reps = args.repeat if w * h > 1e6 else args.repeat * 20
                row = {"case": name, "cpp": cpp.get(name), "out": median_seconds(into, reps),
                       "new": median_seconds(new, reps)}
                if (w, h) != (640, 480):
                    for peer, call in peers.items():
                        row[peer] = median_seconds(call, max(3, reps // 3) if peer == "VNG" and t == 1 else reps)
                rows.append(row)
                print(json.dumps(row), file=sys.stderr)
    variant = korvan.module().variant
    print(f"module variant {variant}, {os.cpu_count()} CPUs; medians of {args.repeat} calls "
          f"(x20 at 640x480); ms, and the peer's time over the package's ('new')\n")
    print("| case | C++ runner | korvan out= | korvan new | out= over C++ | peers |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        cpp_ms = f"{r['cpp'] * 1e3:.3f}" if r["cpp"] else "-"
        over = (f"{(r['out'] / r['cpp'] - 1) * 100:+.1f}% ({(r['out'] - r['cpp']) * 1e6:+.1f} us)"
                if r["cpp"] else "-")
        peers = ", ".join(f"{p} {r[p] * 1e3:.2f} ms ({r[p] / r['new']:.2f}x)" for p in ("VNG", "EA", "bilinear", "unsharp")
                          if p in r)
        print(f"| {r['case']} | {cpp_ms} | {r['out'] * 1e3:.3f} | {r['new'] * 1e3:.3f} | {over} | {peers or '-'} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"variant": variant, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
