#!/usr/bin/env python3
"""Writes the seed corpus of the transform fuzzer: one input per accepted
pair of image types, with varied flags, plane layouts and parameters, in
the input layout that transform_fuzzer.cpp reads.
    tests/fuzz/make_seeds.py [DIR]     (default: tests/fuzz/corpus)
"""
import os
import struct
import sys

KNOWN = ["BA81", "GBRG", "GRBG", "RGGB", "BG16", "GB16", "BA16", "RG16",
         "Y800", "Y16 ", "YU8p", "YUGp", "BGR3", "BGR4", "RGB6"]
SLOT_INDEX = {1: 0, 2: 1, 3: 2, 6: 3}
BAYER8, BAYER16 = KNOWN[0:4], KNOWN[4:8]

PAIRS = ([(1, s, d, 38, 12) for s in BAYER8 for d in ("YU8p", "BGR4", "BGR3")] +
         [(1, s, d, 44, 10) for s in BAYER16 for d in ("YUGp", "RGB6")] +
         [(2, s, d, 37, 7) for s in BAYER8 for d in ("BGR3", "BGR4")] +
         [(3, c, c, 40 if c in ("Y800", "YU8p") else 13, 9) for c in ("Y800", "Y16 ", "YU8p", "YUGp")] +
         [(6, "YUGp", d, 21, 5) for d in ("BGR4", "BGR3", "RGB6")] +
         [(6, "YU8p", d, 33, 5) for d in ("BGR4", "BGR3")])


def params(slot, n):
    if slot == 1:
        nan, inf = float("nan"), float("inf")
        matrix = [1.2, -0.1, -0.1, -0.2, 1.3, -0.1, 0.0, -0.3, 1.3]
        if n % 3 == 2:
            matrix[1], matrix[5] = nan, -inf
        rec = struct.pack("<9f", *matrix) + bytes([n % 2, 0, 0, 0])
        extra = [0.2, 0.05, 1.1, 0.1, 1.5, 1.0, 1.8] if n % 3 != 1 else [inf, nan, -inf, 3.0, 0.0, -1.0, 1e30]
        return rec + struct.pack("<7f", *extra)
    if slot == 2:
        matrix = [80, -10, -6, -8, 76, -4, 2, -20, 82] if n % 2 else [32767, -32768, 64, 0, 64, 0, 5, 5, 5]
        return struct.pack("<9h", *matrix) + bytes([1 if n % 3 else 0, 1 if n % 2 else 0])
    if slot == 3:
        return struct.pack("<ii", [0, 5, 14, 20, -1][n % 5], [0, 10, 25, 40, -3][n % 5])
    return b""


def seed(n, slot, src, dst, w, h):
    out = bytes([SLOT_INDEX[slot], KNOWN.index(src), KNOWN.index(dst)])
    out += struct.pack("<HBB", w, h, 0)
    out += struct.pack("<II", [0, 1, 2, 3, 0xFFFFFFFC][n % 5], 0xFFFFFFFF if n % 2 else 0)
    for k in range(6):
        out += bytes([(n + 3 * k) % 8 | ((n * 5 + k) % 32) << 3, (n * 7 + k) % 16])
    out += bytes([2 + n % 5])  # stripes
    out += params(slot, n)
    out += struct.pack("<I", n)  # size_bytes of the destination type
    out += bytes((i * 37 + n * 11) % 256 for i in range(97))  # samples
    return out


def main():
    folder = sys.argv[1] if len(sys.argv) > 1 else os.path.join(os.path.dirname(__file__), "corpus")
    os.makedirs(folder, exist_ok=True)
    for n, (slot, src, dst, w, h) in enumerate(PAIRS):
        name = "slot%d-%s-%s" % (slot, src.strip(), dst.strip())
        with open(os.path.join(folder, name), "wb") as f:
            f.write(seed(n, slot, src, dst, w, h))


if __name__ == "__main__":
    main()
