#!/usr/bin/env python3
"""The Python package korvan beside OpenCV's Python calls on the same arrays,
and beside the direct C++ runner calls it wraps (bench/direct_calls.cpp,
timed inside C++ on the same arrays), in one run: one thread and every CPU, 4096x3072 and 1920x1080 (640x480 and 64x16
for the package's cost per call).

    PYTHONPATH=build/python /usr/bin/python3 bench/python_bench.py --build build [--repeat 11]
        [--threads 1,15] [--json out.json]

Cases: hq8 (high-quality demosaic, 8-bit RGGB to BGR, every colour stage on)
against cv2.cvtColor(..., COLOR_BayerBG2BGR_VNG) and _EA (OpenCV names the
order by the second row and column: its "BG" is an RGGB mosaic); hq16 (16-bit
to 16-bit BGRA) against _EA on the 16-bit mosaic; fast (fast demosaic to BGR)
against COLOR_BayerBG2BGR; filter8 (plane filter, sharpen 7 = an amount of
about 1, denoise 10) against an unsharp mask of GaussianBlur (5x5) and
addWeighted (amount 1); yuv8 (YU8p to BGR) alone. OpenCV runs with
cv2.setNumThreads(T). Calls compared take turns, round after round, so
that they meet the same load of other programs: the package's call into
out= with the direct call alone (the package's cost), then the package's
calls with the peers'. Times are medians of --repeat rounds after one
unmeasured round. "new" calls allocate their
result (korvan without out=, OpenCV without dst=), the others write into
arrays allocated once, as the C++ calls do.
"""

import argparse
import json
import os
import statistics
import sys
import time

import cv2
import numpy as np

import korvan

LIVELY = korvan.ColorParams(matrix=[[1.6, -0.4, -0.2], [-0.3, 1.5, -0.2], [0.0, -0.6, 1.6]], gains=(1.9, 1.0, 1.5),
                            contrast=0.2, brightness=0.02, saturation=1.2, hue=0.03)


def noise(h, w, dtype, seed=1):
    """Random samples of the full range, as runner_calls_bench fills its frames."""
    return np.random.default_rng(seed).integers(0, np.iinfo(dtype).max + 1, (h, w), dtype=dtype)


def package_cases(h, w, t):
    """(case, {name: call}): the direct C++ call ("cpp", timed inside C++), the
    package allocating its result ("korvan") and writing into out= ("korvan
    out"), each peer allocating its result ("VNG") and writing into dst=
    ("VNG dst")."""
    raw8, raw16, plane = noise(h, w, np.uint8), noise(h, w, np.uint16), noise(h, w, np.uint8, 2)
    yuv = np.stack([noise(h, w, np.uint8, k) for k in (3, 4, 5)])
    o3, o16, op = np.empty((h, w, 3), np.uint8), np.empty((h, w, 4), np.uint16), np.empty((h, w), np.uint8)
    c3, c16, blur, sharp = np.empty_like(o3), np.empty((h, w, 3), np.uint16), np.empty_like(op), np.empty_like(op)
    c16o = np.empty((h, w, 3), np.uint16)
    big = w * h > 1e6
    cvt = cv2.cvtColor
    cases = [
        ("hq8", {"korvan": lambda: korvan.demosaic(raw8, "rggb", order="bgr", params=LIVELY, threads=t),
                 "korvan out": lambda: korvan.demosaic(raw8, "rggb", order="bgr", params=LIVELY, out=o3, threads=t)},
         {"VNG": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR_VNG), "VNG dst": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR_VNG, dst=c3),
          "EA": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR_EA), "EA dst": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR_EA, dst=c3)}),
        ("hq16", {"korvan": lambda: korvan.demosaic(raw16, "rggb", order="bgra", params=LIVELY, threads=t),
                  "korvan out": lambda: korvan.demosaic(raw16, "rggb", order="bgra", params=LIVELY, out=o16, threads=t)},
         {"EA": lambda: cvt(raw16, cv2.COLOR_BayerBG2BGR_EA), "EA dst": lambda: cvt(raw16, cv2.COLOR_BayerBG2BGR_EA, dst=c16)}),
        ("fast", {"korvan": lambda: korvan.demosaic_fast(raw8, "rggb", order="bgr", threads=t),
                  "korvan out": lambda: korvan.demosaic_fast(raw8, "rggb", order="bgr", out=o3, threads=t)},
         {"bilinear": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR), "bilinear dst": lambda: cvt(raw8, cv2.COLOR_BayerBG2BGR, dst=c3)}),
        # Red first, the package's default order: against the BGR call above
        # and OpenCV's own red-first conversion.
        ("fast-rgb", {"korvan": lambda: korvan.demosaic_fast(raw8, "rggb", order="rgb", threads=t),
                      "korvan out": lambda: korvan.demosaic_fast(raw8, "rggb", order="rgb", out=o3, threads=t)},
         {"bilinear": lambda: cvt(raw8, cv2.COLOR_BayerBG2RGB), "bilinear dst": lambda: cvt(raw8, cv2.COLOR_BayerBG2RGB, dst=c3)}),
        ("hq16-bgr", {"korvan": lambda: korvan.demosaic(raw16, "rggb", order="bgr", params=LIVELY, threads=t),
                      "korvan out": lambda: korvan.demosaic(raw16, "rggb", order="bgr", params=LIVELY, out=c16o, threads=t)},
         {}),
        ("filter8", {"korvan": lambda: korvan.plane_filter(plane, sharpen=7, denoise=10, threads=t),
                     "korvan out": lambda: korvan.plane_filter(plane, sharpen=7, denoise=10, out=op, threads=t)},
         {"unsharp": lambda: cv2.addWeighted(plane, 2.0, cv2.GaussianBlur(plane, (5, 5), 0), -1.0, 0),
          "unsharp dst": lambda: cv2.addWeighted(plane, 2.0, cv2.GaussianBlur(plane, (5, 5), 0, dst=blur), -1.0, 0,
                                                 dst=sharp)}),
        ("yuv8", {"korvan": lambda: korvan.yuv_to_rgb(yuv, order="bgr", threads=t),
                  "korvan out": lambda: korvan.yuv_to_rgb(yuv, order="bgr", out=o3, threads=t)}, {}),
        ("yuv8-rgb", {"korvan": lambda: korvan.yuv_to_rgb(yuv, order="rgb", threads=t),
                      "korvan out": lambda: korvan.yuv_to_rgb(yuv, order="rgb", out=o3, threads=t)}, {}),
    ]
    # The red-first and three-channel cases time the same C++ call as the
    # module's own order: their "package's cost" is what the order costs.
    direct = {"hq8": (o3, raw8), "hq16": (o16, raw16), "hq16-bgr": (o16, raw16), "fast": (o3, raw8),
              "fast-rgb": (o3, raw8), "filter8": (op, plane), "yuv8": (o3, yuv), "yuv8-rgb": (o3, yuv)}
    return [(case, dict({"cpp": (lambda c=case: direct_calls.call(c.split("-")[0], *direct[c], t))}, **ours, **(peers if big else {})))
            for case, ours, peers in cases]


def interleaved_medians(calls, rounds):
    """Each call once per round, in turn, after one round unmeasured: every
    call meets the same load of other programs. Median seconds by name."""
    times = {name: [] for name in calls}
    for r in range(rounds + 1):
        for name, call in calls.items():
            t0 = time.perf_counter()
            inside = call()
            elapsed = time.perf_counter() - t0
            if r:
                times[name].append(inside if name == "cpp" else elapsed)
    return {name: statistics.median(v) for name, v in times.items()}


PEERS = ("VNG", "EA", "bilinear", "unsharp")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default="build")
    ap.add_argument("--repeat", type=int, default=11)
    ap.add_argument("--threads", default=f"1,{korvan._core.affinity_threads()}")
    ap.add_argument("--json")
    args = ap.parse_args()
    threads = [int(t) for t in args.threads.split(",")]
    # 64x16: what a call costs beyond the module's work, nearly nothing.
    sizes = [(4096, 3072), (1920, 1080), (640, 480), (64, 16)]
    rows = []
    loads = []
    global direct_calls
    sys.path.insert(0, os.path.join(args.build, "bench"))
    import direct_calls

    direct_calls.load(os.path.join(args.build, "korvan_img_filter_dll_avx1.so"))
    for w, h in sizes:
        for t in threads:
            cv2.setNumThreads(t)
            loads.append(os.getloadavg()[0])
            for case, calls in package_cases(h, w, t):
                name = f"{case}/{w}x{h}/threads:{t}"
                rounds = args.repeat if w * h > 1e6 else args.repeat * (20 if w * h > 1e5 else 200)
                # The package's cost: its call into out= and the direct call
                # alone, in turns. Then the peers beside the package.
                pair = interleaved_medians({"cpp": calls.pop("cpp"), "korvan out": calls["korvan out"]}, rounds)
                row = dict(case=name, cpp=pair["cpp"], paired_out=pair["korvan out"],
                           **interleaved_medians(calls, rounds))
                rows.append(row)
                print(json.dumps(row), file=sys.stderr)
    variant = korvan.module().variant
    print(f"module variant {variant}, {os.cpu_count()} CPUs, load average {min(loads):.1f} to {max(loads):.1f}; "
          f"medians of {args.repeat} calls (x20 at 640x480, x200 at 64x16), ms. C++ call and korvan out= in turns; "
          f"peers: their time over the package's, both allocating the result / both writing into an existing "
          f"array\n")
    print("| case | C++ call | korvan out= | package's cost | korvan new | peers |")
    print("|---|---|---|---|---|---|")
    for r in rows:
        cost = f"{(r['paired_out'] / r['cpp'] - 1) * 100:+.1f}% ({(r['paired_out'] - r['cpp']) * 1e6:+.1f} us)"
        peers = ", ".join(f"{p} {r[p] * 1e3:.2f} ms ({r[p] / r['korvan']:.2f}x / {r[p + ' dst'] / r['korvan out']:.2f}x)"
                          for p in PEERS if p in r)
        print(f"| {r['case']} | {r['cpp'] * 1e3:.3f} | {r['paired_out'] * 1e3:.3f} | {cost} | {r['korvan'] * 1e3:.3f} "
              f"| {peers or '-'} |")
    if args.json:
        with open(args.json, "w") as f:
            json.dump({"variant": variant, "load": loads, "rows": rows}, f, indent=1)


if __name__ == "__main__":
    main()
