#!/usr/bin/python3
"""korvan-filter develop beside LibRaw's dcraw_emu on the same DNG.

Makes a 4096x3072 (12.6-megapixel) 14-bit RGGB DNG from a photograph
(skimage's astronaut picture, public domain, mirror-tiled to size) through a
known camera model: the photograph is linearised, taken to camera colour
through the inverse of the camera-to-sRGB matrix the DNG's colour matrix
implies and the inverse of its as-shot white balance, scaled between black
and white level and mosaicked. Then it develops the DNG with

  korvan-filter develop --threads N   (slot 1, as-shot WB, camera matrix, sRGB curve)
  korvan-filter develop --interpolate srgb   (slot 1 on sRGB-encoded samples, matrix after it)
  korvan-filter develop --wb-stage demosaic   (the white balance handed to slot 1)
  dcraw_emu -q 0|1|3 -w -o 1 -W -g 2.4 12.92 -T   (bilinear, VNG, AHD; OMP_NUM_THREADS=N)

both writing uncompressed 8-bit TIFF, and reports the median wall time of
each (file read to file written, the whole process) on all cores and on one,
and the colour PSNR of each result against the photograph.

  scripts/install-deps.sh build develop
  bench/develop_vs_dcraw_emu.py [--build build] [--runs 5] [--work DIR]
"""
import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

import numpy as np
import tifffile
from skimage import data

WIDTH, HEIGHT = 4096, 3072
BLACK, WHITE = 512, 16383
# XYZ (D65) to camera colour, with the cross-talk of a real sensor.
COLOR_MATRIX = np.array([[0.9, 0.2, -0.1], [-0.3, 1.2, 0.15], [0.05, -0.2, 1.1]])
AS_SHOT_NEUTRAL = np.array([0.5, 1.0, 0.625])  # white balance gains 2, 1, 1.6
SRGB_TO_XYZ = np.array([[0.412453, 0.357580, 0.180423],
                        [0.212671, 0.715160, 0.072169],
                        [0.019334, 0.119193, 0.950227]])


def camera_to_srgb(color_matrix):
    """What a raw converter derives from a DNG colour matrix."""
    cam_from_srgb = color_matrix @ SRGB_TO_XYZ
    cam_from_srgb /= cam_from_srgb.sum(axis=1, keepdims=True)
    return np.linalg.inv(cam_from_srgb)


def srgb_decode(v):
    return np.where(v <= 0.04045, v / 12.92, ((v + 0.055) / 1.055) ** 2.4)


def photograph():
    tile = data.astronaut()  # 512x512 RGB
    row = np.concatenate([tile, tile[:, ::-1]] * (WIDTH // 1024), axis=1)
    full = np.concatenate([row, row[::-1]] * (HEIGHT // 1024 + 1), axis=0)
    return np.ascontiguousarray(full[:HEIGHT, :WIDTH])


def rational(values, signed=False):
    out = []
    for v in values:
        out += [int(round(v * 1000000)), 1000000]
    return out


def write_dng(path, reference):
    linear = srgb_decode(reference.astype(np.float64) / 255.0)
    gains = AS_SHOT_NEUTRAL[1] / AS_SHOT_NEUTRAL
    to_camera = np.diag(1 / gains) @ np.linalg.inv(camera_to_srgb(COLOR_MATRIX))
    camera = np.clip(linear @ to_camera.T, 0.0, 1.0)
    mosaic = np.empty((HEIGHT, WIDTH), np.float64)
    mosaic[0::2, 0::2] = camera[0::2, 0::2, 0]  # R G / G B
    mosaic[0::2, 1::2] = camera[0::2, 1::2, 1]
    mosaic[1::2, 0::2] = camera[1::2, 0::2, 1]
    mosaic[1::2, 1::2] = camera[1::2, 1::2, 2]
    raw = np.round(BLACK + mosaic * (WHITE - BLACK)).astype(np.uint16)
    tags = [
        (50706, 'B', 4, (1, 4, 0, 0), True),                  # DNGVersion
        (50707, 'B', 4, (1, 1, 0, 0), True),                  # DNGBackwardVersion
        (50708, 's', 0, 'Korvan Bench Camera', True),         # UniqueCameraModel
        (33421, 'H', 2, (2, 2), True),                        # CFARepeatPatternDim
        (33422, 'B', 4, (0, 1, 1, 2), True),                  # CFAPattern
        (50710, 'B', 3, (0, 1, 2), True),                     # CFAPlaneColor
        (50711, 'H', 1, 1, True),                             # CFALayout
        (50714, '2I', 1, rational([BLACK]), True),            # BlackLevel
        (50717, 'I', 1, WHITE, True),                         # WhiteLevel
        (50721, '2i', 9, rational(COLOR_MATRIX.ravel()), True),  # ColorMatrix1
        (50778, 'H', 1, 21, True),                            # CalibrationIlluminant1 = D65
        (50728, '2I', 3, rational(AS_SHOT_NEUTRAL), True),   # AsShotNeutral
        (271, 's', 0, 'Korvan', True),                        # Make
        (272, 's', 0, 'Bench Camera', True),                  # Model
    ]
    tifffile.imwrite(path, raw, photometric=32803, compression=None, extratags=tags,
                     subfiletype=0, rowsperstrip=64, metadata=None)


def psnr(result, reference, border=8):
    a = result[border:-border, border:-border].astype(np.float64)
    b = reference[border:-border, border:-border].astype(np.float64)
    mse = np.mean((a - b) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def timed(cmd, env, runs):
    times = []
    for _ in range(runs):
        start = time.perf_counter()
        subprocess.run(cmd, env=env, check=True, stdout=subprocess.DEVNULL)
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build', help='build folder holding korvan-filter')
    ap.add_argument('--runs', type=int, default=5, help='runs per measurement (median)')
    ap.add_argument('--work', help='folder for the DNG and the results (default: a temporary one)')
    args = ap.parse_args()
    program = os.path.join(args.build, 'korvan-filter')
    dcraw_emu = shutil.which('dcraw_emu')
    if not dcraw_emu:
        sys.exit('dcraw_emu not found (Debian package libraw-bin)')
    work = args.work or tempfile.mkdtemp(prefix='korvan_develop_bench.')
    os.makedirs(work, exist_ok=True)
    dng = os.path.join(work, 'photo.dng')
    reference = photograph()
    write_dng(dng, reference)
    cores = os.cpu_count()

    methods = [('korvan-filter develop', lambda out, n: [program, 'develop', '--threads', str(n), dng, '-o', out]),
               ('korvan-filter develop --interpolate srgb', lambda out, n:
                [program, 'develop', '--interpolate', 'srgb', '--threads', str(n), dng, '-o', out]),
               ('korvan-filter develop --wb-stage demosaic', lambda out, n:
                [program, 'develop', '--wb-stage', 'demosaic', '--threads', str(n), dng, '-o', out])]
    for q, name in ((0, 'bilinear'), (1, 'VNG'), (3, 'AHD')):
        methods.append((f'dcraw_emu -q {q} ({name})', lambda out, n, q=q:
                        [dcraw_emu, '-q', str(q), '-w', '-o', '1', '-W', '-g', '2.4', '12.92', '-T',
                         '-Z', out, dng]))
    print(f'{WIDTH}x{HEIGHT} 14-bit RGGB DNG, {os.path.getsize(dng) / 1e6:.1f} MB; '
          f'median of {args.runs} runs; {cores} cores')
    print()
    print(f'| Program | s, {cores} threads | s, 1 thread | colour PSNR dB |')
    print('|---|---|---|---|')
    rows = []
    for name, cmd in methods:
        out = os.path.join(work, '_'.join(w.strip('()-') for w in name.split()) + '.tif')
        seconds = []
        for n in (cores, 1):
            env = dict(os.environ, OMP_NUM_THREADS=str(n))
            seconds.append(timed(cmd(out, n), env, args.runs))
        result = tifffile.imread(out)[..., :3]
        rows.append((name, seconds, psnr(result, reference)))
        print(f'| `{name}` | {seconds[0]:.3f} | {seconds[1]:.3f} | {rows[-1][2]:.2f} |', flush=True)
    ahd = next(r for r in rows if 'AHD' in r[0])
    vng = next(r for r in rows if 'VNG' in r[0])
    print()
    for ours in rows[:2]:
        print(f'{ours[0]} vs dcraw_emu -q 3: {ahd[1][0] / ours[1][0]:.2f}x faster on {cores} threads, '
              f'{ahd[1][1] / ours[1][1]:.2f}x on one; PSNR {ours[2] - vng[2]:+.2f} dB against VNG')
    if not args.work:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
