#!/usr/bin/python3
"""korvan-filter develop beside LibRaw's dcraw_emu on the same DNGs.

Makes DNGs from photographs that scikit-image ships (astronaut and rocket:
public domain; chelsea and coffee: CC0) through a known camera model: each
photograph is linearised, taken to camera colour through the inverse of the
camera-to-sRGB matrix the DNG's colour matrix implies and the inverse of its
as-shot white balance, scaled between black and white level and mosaicked.

Picture: every photograph in every colour order (RGGB, BGGR, GRBG, GBRG), at
12, 14 or 16 bits, mirror-tiled to 1536x1024; each DNG developed by

  korvan-filter develop                        (the default picture)
  korvan-filter develop --pipeline camera-stack (slot 1's one-pass colour pipeline)
  dcraw_emu -q 1|3 -w -o 1 -W -g 2.4 12.92 -T  (VNG, AHD)

and the colour PSNR of each result against the photograph.
Speed: a 4096x3072 (12.6-megapixel) 14-bit RGGB DNG of the astronaut, file
to uncompressed 8-bit TIFF, the median wall time of the whole process on
all cores and on one (OMP_NUM_THREADS for dcraw_emu) of the default, --half
(beside dcraw_emu -h) and camera-stack, beside dcraw_emu -q 0|1|3.

  scripts/install-deps.sh build develop
  bench/develop_vs_dcraw_emu.py [--build build] [--runs 5] [--work DIR] [--skip-speed | --skip-picture]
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


PHOTOGRAPHS = {'astronaut': data.astronaut, 'chelsea': data.chelsea, 'coffee': data.coffee,
               'rocket': data.rocket}
# Colour orders as DNG CFAPattern values (0 red, 1 green, 2 blue).
ORDERS = {'RGGB': (0, 1, 1, 2), 'BGGR': (2, 1, 1, 0), 'GRBG': (1, 0, 2, 1), 'GBRG': (1, 2, 0, 1)}


def photograph(name='astronaut', width=WIDTH, height=HEIGHT):
    """The photograph mirror-tiled to width x height, so that every pixel
    keeps the photograph's own detail."""
    tile = PHOTOGRAPHS[name]()
    th, tw = tile.shape[:2]
    row = np.concatenate([tile, tile[:, ::-1]] * (width // (2 * tw) + 1), axis=1)
    full = np.concatenate([row, row[::-1]] * (height // (2 * th) + 1), axis=0)
    return np.ascontiguousarray(full[:height, :width])


def rational(values, signed=False):
    out = []
    for v in values:
        out += [int(round(v * 1000000)), 1000000]
    return out


def write_dng(path, reference, order='RGGB', bits=14):
    height, width = reference.shape[:2]
    white = (1 << bits) - 1
    black = BLACK << max(0, bits - 14) >> max(0, 14 - bits)
    linear = srgb_decode(reference.astype(np.float64) / 255.0)
    gains = AS_SHOT_NEUTRAL[1] / AS_SHOT_NEUTRAL
    to_camera = np.diag(1 / gains) @ np.linalg.inv(camera_to_srgb(COLOR_MATRIX))
    camera = np.clip(linear @ to_camera.T, 0.0, 1.0)
    mosaic = np.empty((height, width), np.float64)
    pattern = ORDERS[order]
    for k, (dy, dx) in enumerate(((0, 0), (0, 1), (1, 0), (1, 1))):
        mosaic[dy::2, dx::2] = camera[dy::2, dx::2, pattern[k]]
    raw = np.round(black + mosaic * (white - black)).astype(np.uint16)
    tags = [
        (50706, 'B', 4, (1, 4, 0, 0), True),                  # DNGVersion
        (50707, 'B', 4, (1, 1, 0, 0), True),                  # DNGBackwardVersion
        (50708, 's', 0, 'Korvan Bench Camera', True),         # UniqueCameraModel
        (33421, 'H', 2, (2, 2), True),                        # CFARepeatPatternDim
        (33422, 'B', 4, pattern, True),                       # CFAPattern
        (50710, 'B', 3, (0, 1, 2), True),                     # CFAPlaneColor
        (50711, 'H', 1, 1, True),                             # CFALayout
        (50714, '2I', 1, rational([black]), True),            # BlackLevel
        (50717, 'I', 1, white, True),                         # WhiteLevel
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


def develop_commands(program, dcraw_emu):
    """Name and command (output, threads, dng) of each way of developing."""
    ours = lambda *words: lambda out, n, dng: [program, 'develop', *words, '--threads', str(n), dng,
                                               '-o', out]
    dcraw = lambda *words: lambda out, n, dng: [dcraw_emu, *words, '-w', '-o', '1', '-W', '-g', '2.4',
                                                '12.92', '-T', '-Z', out, dng]
    return {'korvan-filter develop': ours(),
            'korvan-filter develop --half': ours('--half'),
            'korvan-filter develop --pipeline camera-stack': ours('--pipeline', 'camera-stack'),
            'dcraw_emu -q 0 (bilinear)': dcraw('-q', '0'),
            'dcraw_emu -q 1 (VNG)': dcraw('-q', '1'),
            'dcraw_emu -q 3 (AHD)': dcraw('-q', '3'),
            'dcraw_emu -h (half size)': dcraw('-h')}


def picture_table(commands, work):
    """PSNR of each way on every photograph, colour order and bit depth."""
    names = ['korvan-filter develop', 'korvan-filter develop --pipeline camera-stack',
             'dcraw_emu -q 1 (VNG)', 'dcraw_emu -q 3 (AHD)']
    print('| photograph | order | bits | ' + ' | '.join(f'`{n}`' for n in names) + ' |')
    print('|---|---|---|' + '---|' * len(names))
    scores = {n: [] for n in names}
    worst_margin = None
    for photo in PHOTOGRAPHS:
        reference = photograph(photo, 1536, 1024)
        for k, order in enumerate(ORDERS):
            bits = (12, 14, 16, 14)[k]
            dng = os.path.join(work, f'{photo}_{order}_{bits}.dng')
            write_dng(dng, reference, order, bits)
            row = []
            for n in names:
                out = dng[:-4] + '_' + str(names.index(n)) + '.tif'
                subprocess.run(commands[n](out, os.cpu_count(), dng), check=True,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                row.append(psnr(tifffile.imread(out)[..., :3], reference))
                scores[n].append(row[-1])
            margin = row[0] - max(row[2], row[3])
            worst_margin = margin if worst_margin is None else min(worst_margin, margin)
            print(f'| {photo} | {order} | {bits} | ' + ' | '.join(f'{v:.2f}' for v in row) + ' |',
                  flush=True)
    print('| mean | | | ' + ' | '.join(f'{statistics.mean(scores[n]):.2f}' for n in names) + ' |')
    print()
    ours, ahd = statistics.mean(scores[names[0]]), statistics.mean(scores[names[3]])
    print(f'default picture: mean {ours - ahd:+.2f} dB against AHD; on every DNG at least '
          f'{worst_margin:+.2f} dB against the better of VNG and AHD')


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build', help='build folder holding korvan-filter')
    ap.add_argument('--runs', type=int, default=5, help='runs per measurement (median)')
    ap.add_argument('--work', help='folder for the DNGs and the results (default: a temporary one)')
    ap.add_argument('--skip-speed', action='store_true', help='the picture table only')
    ap.add_argument('--skip-picture', action='store_true', help='the speed table only')
    args = ap.parse_args()
    program = os.path.join(args.build, 'korvan-filter')
    dcraw_emu = shutil.which('dcraw_emu')
    if not dcraw_emu:
        sys.exit('dcraw_emu not found (Debian package libraw-bin)')
    work = args.work or tempfile.mkdtemp(prefix='korvan_develop_bench.')
    os.makedirs(work, exist_ok=True)
    commands = develop_commands(program, dcraw_emu)
    if not args.skip_picture:
        picture_table(commands, work)
    if not args.skip_speed:
        speed_table(commands, work, args.runs)
    if not args.work:
        shutil.rmtree(work)


def speed_table(commands, work, runs):
    dng = os.path.join(work, 'photo.dng')
    reference = photograph()
    write_dng(dng, reference)
    cores = os.cpu_count()
    print()
    print(f'{WIDTH}x{HEIGHT} 14-bit RGGB DNG, {os.path.getsize(dng) / 1e6:.1f} MB; '
          f'median of {runs} runs; {cores} cores')
    print()
    print(f'| Program | s, {cores} threads | s, 1 thread | colour PSNR dB |')
    print('|---|---|---|---|')
    seconds = {}
    for name, cmd in commands.items():
        out = os.path.join(work, 'speed_' + str(len(seconds)) + '.tif')
        seconds[name] = []
        for n in (cores, 1):
            env = dict(os.environ, OMP_NUM_THREADS=str(n))
            seconds[name].append(timed(cmd(out, n, dng), env, runs))
        result = tifffile.imread(out)[..., :3]
        quality = f'{psnr(result, reference):.2f}' if result.shape[:2] == reference.shape[:2] else '-'
        print(f'| `{name}` | {seconds[name][0]:.3f} | {seconds[name][1]:.3f} | {quality} |', flush=True)
    print()
    for ours, theirs in (('korvan-filter develop', 'dcraw_emu -q 3 (AHD)'),
                         ('korvan-filter develop --half', 'dcraw_emu -h (half size)')):
        a, b = seconds[ours], seconds[theirs]
        print(f'{ours} vs {theirs}: {b[0] / a[0]:.2f}x faster on {cores} threads, '
              f'{b[1] / a[1]:.2f}x on one')


if __name__ == '__main__':
    main()
