#!/usr/bin/python3
"""korvan-filter develop beside the raw developers photographers use.

Makes DNGs from the photographs scikit-image ships (astronaut and rocket:
public domain; chelsea and coffee: CC0) through a known camera model: each
photograph is linearised, taken to camera colour through the inverse of the
camera-to-sRGB matrix the DNG's colour matrix implies and the inverse of its
as-shot white balance, scaled between black and white level and mosaicked.
The true picture is the photograph itself.

Every developer gets the as-shot balance, the DNG's matrix and the sRGB
curve, and nothing else:
  korvan-filter develop [--demosaic hq]
  darktable-cli (RCD, its default, and LMMSE): an XMP sidecar holding only
    demosaic (method set), input colour, output sRGB, gamma, flip and
    highlights set to clip; --core with its own configuration and cache
    folders, --library :memory:, plugins/darkroom/workflow=none
  rawtherapee-cli (LMMSE, RCD, AMaZE): a .pp3 profile with the camera's
    input profile and nothing else (no tone curve, look table, hue/sat map,
    baseline exposure, sharpening, noise reduction, highlight recovery,
    lens or CA corrections), Border=0
  dcraw_emu -q 3 (AHD) -c 0 -w -o 1 -W -g 2.4 12.92 (-c 0: without it
    dcraw_emu rescales white to the frame's maximum when that is above 75%
    of white)
Each is first checked on a flat grey and a 24-patch chart: the error at the
patch centres must be 0 levels before its PSNR means anything.

Picture: 8 DNGs (every photograph twice; the 4 colour orders at 12 and 14
bits), 1536x1024 mirror-tiled; colour PSNR of the 8-bit sRGB result
against the photograph, 2-pixel border cut.
Speed: a 4096x3072 14-bit RGGB DNG to an 8-bit TIFF, the whole command,
median wall time and peak resident memory, on the first N cores (taskset,
and OMP_NUM_THREADS / --threads N) for every N of --threads.
Developers that are not installed are left out.

  scripts/install-deps.sh build develop; apt-get install darktable rawtherapee time
  bench/develop_vs_raw_developers.py [--build build] [--runs 5] [--threads 2,15]
      [--work DIR] [--first-core K] [--skip-speed | --skip-picture] [--write-docs docs/develop.md]
"""
import argparse
import os
import re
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


def write_dng(path, reference, order='RGGB', bits=14, scale=1.0, electrons=0):
    """scale: the scene's brightness (past 1 colours clip at the white
    level); electrons: above 0, shot noise of that many electrons at full
    scale and 5 electrons of read noise (seeded)."""
    height, width = reference.shape[:2]
    white = (1 << bits) - 1
    black = BLACK << max(0, bits - 14) >> max(0, 14 - bits)
    linear = srgb_decode(reference.astype(np.float64) / 255.0)
    gains = AS_SHOT_NEUTRAL[1] / AS_SHOT_NEUTRAL
    to_camera = np.diag(1 / gains) @ np.linalg.inv(camera_to_srgb(COLOR_MATRIX))
    camera = np.clip(linear @ to_camera.T, 0.0, None) * scale
    if electrons:
        rng = np.random.default_rng(1)
        e = camera * electrons
        camera = (e + rng.standard_normal(e.shape) * np.sqrt(e + 25)) / electrons
    camera = np.clip(camera, 0.0, 1.0)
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


def psnr(result, reference, border=2):
    a = result[border:-border, border:-border].astype(np.float64)
    b = reference[border:-border, border:-border].astype(np.float64)
    mse = np.mean((a - b) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse) if mse > 0 else float('inf')


# The 24 patches of the usual colour chart, 8-bit sRGB.
CHART = [(115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
         (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
         (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
         (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52)]
PATCH = 64


def chart_picture():
    picture = np.zeros((4 * PATCH, 6 * PATCH, 3), np.uint8)
    for k, colour in enumerate(CHART):
        y, x = divmod(k, 6)
        picture[y * PATCH:(y + 1) * PATCH, x * PATCH:(x + 1) * PATCH] = colour
    return picture


def patch_error(result, reference):
    """Largest difference at the centres of the patches (a flat picture is
    one patch)."""
    worst = 0
    for y in range(PATCH // 2, reference.shape[0], PATCH):
        for x in range(PATCH // 2, reference.shape[1], PATCH):
            a = result[y - 8:y + 8, x - 8:x + 8].astype(int)
            b = reference[y - 8:y + 8, x - 8:x + 8].astype(int)
            worst = max(worst, int(np.abs(a - b).max()))
    return worst


DARKTABLE_METHODS = {'RCD': 5, 'LMMSE': 6, 'AMaZE': 1}
XMP_ENTRY = """     <rdf:li darktable:num="{num}" darktable:operation="{op}" darktable:enabled="1"
      darktable:modversion="{version}" darktable:params="{params}" darktable:multi_name=""
      darktable:multi_priority="0" darktable:blendop_version="11"
      darktable:blendop_params="gz14eJxjYIAACQYYOOHEgAZY0QVwggZ7CB6pfNoAAE8gGQg="/>
"""


def darktable_xmp(method):
    """A sidecar of darktable 4.2 with the neutral steps only."""
    steps = [('demosaic', 4, '000000000000000000000000%02x00000001000000cdcc4c3e' % DARKTABLE_METHODS[method]),
             ('colorin', 7, 'gz48eJzjYhgFowABWAbaAaNgwAEANOwADw=='),
             ('colorout', 5, 'gz35eJxjZBgFo4CBAQAEEAAC'),
             ('gamma', 1, '0000000000000000'),
             ('highlights', 4, '000000000000803f00000000000000000000803f000000000100000005000000'
                               'cdcccc3e000000400000000000000000'),
             ('flip', 2, 'ffffffff')]
    entries = ''.join(XMP_ENTRY.format(num=k, op=op, version=v, params=p) for k, (op, v, p) in enumerate(steps))
    return f"""<?xpacket begin="\ufeff" id="W5M0MpCehiHzreSzNTczkc9d"?>
<x:xmpmeta xmlns:x="adobe:ns:meta/">
 <rdf:RDF xmlns:rdf="http://www.w3.org/1999/02/22-rdf-syntax-ns#">
  <rdf:Description rdf:about="" xmlns:darktable="http://darktable.sf.net/"
   darktable:xmp_version="5" darktable:raw_params="0" darktable:auto_presets_applied="1"
   darktable:history_end="{len(steps)}" darktable:iop_order_version="2">
   <darktable:masks_history><rdf:Seq/></darktable:masks_history>
   <darktable:history>
    <rdf:Seq>
{entries}    </rdf:Seq>
   </darktable:history>
  </rdf:Description>
 </rdf:RDF>
</x:xmpmeta>
<?xpacket end="w"?>
"""


RAWTHERAPEE_PROFILE = """[Version]
AppVersion=5.9
Version=349

[General]
Rank=0
ColorLabel=0
InTrash=false

[Exposure]
Auto=false
Clip=0.02
Compensation=0
Brightness=0
Contrast=0
Saturation=0
Black=0
HighlightCompr=0
HighlightComprThreshold=0
ShadowCompr=0
HistogramMatching=false
CurveFromHistogramMatching=false
ClampOOG=true
CurveMode=Standard
CurveMode2=Standard
Curve=0;
Curve2=0;

[HLRecovery]
Enabled=false
Method=Blend
Hlbl=0

[Sharpening]
Enabled=false

[SharpenEdge]
Enabled=false

[SharpenMicro]
Enabled=false

[Directional Pyramid Denoising]
Enabled=false

[Impulse Denoising]
Enabled=false

[Defringing]
Enabled=false

[Color appearance]
Enabled=false

[Vibrance]
Enabled=false

[White Balance]
Enabled=true
Setting=Camera

[LensProfile]
LcMode=none
UseDistortion=false
UseVignette=false
UseCA=false

[Distortion]
Amount=0

[CACorrection]
Red=0
Blue=0

[Vignetting Correction]
Amount=0

[Color Management]
InputProfile=(camera)
ToneCurve=false
ApplyLookTable=false
ApplyBaselineExposureOffset=false
ApplyHueSatMap=false
DCPIlluminant=0
WorkingProfile=sRGB
WorkingTRC=none
OutputProfile=RT_sRGB
OutputProfileIntent=Relative
OutputBPC=true

[RAW]
DarkFrameEnabled=false
FlatFieldFile=
CA=false
CAAvoidColourshift=true
HotPixelFilter=false
DeadPixelFilter=false
PreExposure=1

[RAW Bayer]
Method={method}
Border=0
ImageNum=1
CcSteps=0
PreBlack0=0
PreBlack1=0
PreBlack2=0
PreBlack3=0
PreTwoGreen=true
LineDenoise=0
GreenEqThreshold=0
DCBIterations=0
DCBEnhance=false
LMMSEIterations=0
PixelShiftEnabled=false
PDAFLinesFilter=false
"""
RAWTHERAPEE_METHODS = {'LMMSE': 'lmmse', 'RCD': 'rcd', 'AMaZE': 'amaze'}


def developers(program, work):
    """Name and command (output, threads, dng) of each developer installed."""
    ours = lambda *words: lambda out, n, dng: [program, 'develop', *words, '--threads', str(n), dng, '-o', out]
    found = {'korvan-filter develop': ours(), 'korvan-filter develop --demosaic hq': ours('--demosaic', 'hq')}
    darktable = shutil.which('darktable-cli')
    if darktable:
        conf = os.path.join(work, 'darktable-config')
        os.makedirs(conf, exist_ok=True)
        with open(os.path.join(conf, 'darktablerc'), 'w') as f:
            f.write('plugins/darkroom/workflow=none\nplugins/darkroom/chromatic-adaptation=legacy\n'
                    'write_sidecar_files=never\n')
        for method in ('RCD', 'LMMSE', 'AMaZE'):
            xmp = os.path.join(work, f'darktable-{method}.xmp')
            with open(xmp, 'w') as f:
                f.write(darktable_xmp(method))
            found[f'darktable {method}'] = (lambda xmp: lambda out, n, dng: [
                darktable, dng, xmp, out, '--core', '--configdir', conf, '--cachedir',
                os.path.join(work, 'darktable-cache'), '--library', ':memory:'])(xmp)
    rawtherapee = shutil.which('rawtherapee-cli')
    if rawtherapee:
        for method, word in RAWTHERAPEE_METHODS.items():
            pp3 = os.path.join(work, f'rawtherapee-{method}.pp3')
            with open(pp3, 'w') as f:
                f.write(RAWTHERAPEE_PROFILE.format(method=word))
            found[f'RawTherapee {method}'] = (lambda pp3: lambda out, n, dng: [
                rawtherapee, '-q', '-Y', '-t', '-b8', '-p', pp3, '-o', out, '-c', dng])(pp3)
    dcraw_emu = shutil.which('dcraw_emu')
    if dcraw_emu:
        found['dcraw_emu AHD'] = lambda out, n, dng: [dcraw_emu, '-q', '3', '-c', '0', '-w', '-o', '1', '-W', '-g',
                                                      '2.4', '12.92', '-T', '-Z', out, dng]
    return found


# The first of the cores a development runs on (--first-core).
FIRST_CORE = 0


def develop(cmd, out, threads, dng):
    """Runs one development on `threads` cores from FIRST_CORE (fewer from
    the end where they do not fit): seconds and peak
    resident memory in MB (GNU time's, of the developer alone: the rusage
    of a child forked from this process would count this process's pages)."""
    env = dict(os.environ, OMP_NUM_THREADS=str(threads))
    memory = out + '.rss'
    first = min(FIRST_CORE, os.cpu_count() - threads)
    full = ['/usr/bin/time', '-f', '%M', '-o', memory, 'taskset', '-c', f'{first}-{first + threads - 1}'] + \
        cmd(out, threads, dng)
    if os.path.exists(out):
        os.remove(out)
    start = time.perf_counter()
    code = subprocess.run(full, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode
    seconds = time.perf_counter() - start
    if code != 0 or not os.path.exists(out):
        raise RuntimeError(' '.join(full) + ' failed')
    with open(memory) as f:
        return seconds, int(f.read().split()[-1]) / 1024


def result_of(path):
    picture = tifffile.imread(path)
    return picture[..., :3] if picture.dtype == np.uint8 else np.round(picture[..., :3] / 257.0).astype(np.uint8)


def neutrality(tools, work):
    """Error at the patch centres of a flat grey and of the chart."""
    grey = np.full((4 * PATCH, 6 * PATCH, 3), 118, np.uint8)
    lines = ['| developer | flat grey | 24-patch chart |', '|---|---|---|']
    neutral = {}
    for name, cmd in tools.items():
        errors = []
        for k, reference in enumerate((grey, chart_picture())):
            dng = os.path.join(work, f'neutral{k}.dng')
            write_dng(dng, reference, 'RGGB', 14)
            out = os.path.join(work, f'neutral{k}.tif')
            try:
                develop(cmd, out, os.cpu_count(), dng)
                result = result_of(out)
                errors.append(patch_error(result, reference) if result.shape == reference.shape else 255)
            except RuntimeError:
                errors.append(None)
        lines.append(f'| {name} | ' + ' | '.join('fails' if e is None else str(e) for e in errors) + ' |')
        print(lines[-1], flush=True)
        # One level is what rounding at two places of the chain can leave.
        if all(e is not None and e <= 1 for e in errors):
            neutral[name] = cmd
    return lines, neutral


def picture_table(tools, work):
    names = list(tools)
    lines = ['| photograph | order | bits | ' + ' | '.join(names) + ' |', '|---|---|---|' + '---|' * len(names)]
    print(lines[0] + '\n' + lines[1], flush=True)
    scores = {n: [] for n in names}
    cases = [(photo, order, bits) for k, photo in enumerate(PHOTOGRAPHS)
             for order, bits in ((tuple(ORDERS)[k], 12), (tuple(ORDERS)[(k + 2) % 4], 14))]
    for photo, order, bits in cases:
        reference = photograph(photo, 1536, 1024)
        dng = os.path.join(work, f'{photo}_{order}_{bits}.dng')
        write_dng(dng, reference, order, bits)
        row = []
        for n in names:
            out = os.path.join(work, f'picture_{names.index(n)}.tif')
            develop(tools[n], out, os.cpu_count(), dng)
            row.append(psnr(result_of(out), reference))
            scores[n].append(row[-1])
        lines.append(f'| {photo} | {order} | {bits} | ' + ' | '.join(f'{v:.2f}' for v in row) + ' |')
        print(lines[-1], flush=True)
    lines.append('| mean | | | ' + ' | '.join(f'{statistics.mean(scores[n]):.2f}' for n in names) + ' |')
    print(lines[-1])
    summary = []
    if 'darktable LMMSE' in scores:
        ours, theirs = scores['korvan-filter develop'], scores['darktable LMMSE']
        above = sum(a > b for a, b in zip(ours, theirs))
        summary.append(f'The default is {statistics.mean(ours) - statistics.mean(theirs):+.2f} dB against '
                       f'darktable LMMSE on the mean, and above it on {above} of {len(ours)} DNGs.')
        print(summary[-1])
    return lines, summary


def speed_table(tools, work, runs, thread_counts):
    dng = os.path.join(work, 'photo.dng')
    reference = photograph()
    write_dng(dng, reference)
    lines = [f'{WIDTH}x{HEIGHT} 14-bit RGGB DNG ({os.path.getsize(dng) / 1e6:.1f} MB) to an 8-bit TIFF, '
             f'the whole command; median of {runs} runs', '',
             '| developer | ' + ' | '.join(f's, {n} cores | MB, {n} cores' for n in thread_counts) + ' |',
             '|---|' + '---|---|' * len(thread_counts)]
    print('\n'.join(lines), flush=True)
    # The developers take turns, run by run, so that a burst of load on the
    # shared cores falls on all of them alike rather than on one.
    out = os.path.join(work, 'speed.tif')
    done = {(name, n): [] for name in tools for n in thread_counts}
    for n in thread_counts:
        for _ in range(runs):
            for name, cmd in tools.items():
                done[(name, n)].append(develop(cmd, out, n, dng))
    seconds = {key: statistics.median(r[0] for r in runs_done) for key, runs_done in done.items()}
    for name in tools:
        cells = []
        for n in thread_counts:
            cells += [f'{seconds[(name, n)]:.3f}', f'{max(r[1] for r in done[(name, n)]):.0f}']
        lines.append(f'| {name} | ' + ' | '.join(cells) + ' |')
        print(lines[-1], flush=True)
    summary = []
    for theirs in ('darktable RCD', 'dcraw_emu AHD'):
        if (theirs, thread_counts[0]) in seconds:
            ratios = ', '.join(f'{seconds[(theirs, n)] / seconds[("korvan-filter develop", n)]:.2f}x on {n} cores'
                               for n in thread_counts)
            summary.append(f'The default against {theirs}: {ratios}.')
            print(summary[-1])
    return lines, summary


NOISE_LEVELS = (300, 1000, 3000)  # electrons at full scale: a dim sensor to a bright one
DENOISE_STRENGTHS = (0, 4, 8, 12, 16, 20, 25)


def noise_table(program, work):
    """PSNR of the default develop of noisy DNGs against the photograph, at
    each --denoise strength."""
    lines = ['| electrons at full scale | ' + ' | '.join(f'--denoise {d}' for d in DENOISE_STRENGTHS) +
             ' | best |', '|---|' + '---|' * (len(DENOISE_STRENGTHS) + 1)]
    print('\n'.join(lines), flush=True)
    for electrons in NOISE_LEVELS:
        scores = []
        for k, photo in enumerate(PHOTOGRAPHS):
            reference = photograph(photo, 768, 512)
            dng = os.path.join(work, f'noisy_{photo}.dng')
            write_dng(dng, reference, tuple(ORDERS)[k], 14, electrons=electrons)
            row = []
            for d in DENOISE_STRENGTHS:
                out = os.path.join(work, 'noisy.tif')
                subprocess.run([program, 'develop', '--denoise', str(d), dng, '-o', out], check=True,
                               stdout=subprocess.DEVNULL)
                row.append(psnr(result_of(out), reference))
            scores.append(row)
        means = np.mean(scores, axis=0)
        best = DENOISE_STRENGTHS[int(np.argmax(means))]
        lines.append(f'| {electrons} | ' + ' | '.join(f'{v:.2f}' for v in means) + f' | {best} |')
        print(lines[-1], flush=True)
    return lines


def highlight_table(program, work):
    """The photographs one stop too bright (colours past the white level
    clip), developed one stop down with each --highlights mode: PSNR inside
    the clipped area against the photograph."""
    modes = ('clip', 'blend', 'rebuild')
    lines = ['| photograph | clipped pixels | ' + ' | '.join(f'--highlights {m}' for m in modes) + ' |',
             '|---|---|' + '---|' * len(modes)]
    print('\n'.join(lines), flush=True)
    scores = {m: [] for m in modes}
    gains = AS_SHOT_NEUTRAL[1] / AS_SHOT_NEUTRAL
    for k, photo in enumerate(PHOTOGRAPHS):
        reference = photograph(photo, 768, 512)
        dng = os.path.join(work, f'bright_{photo}.dng')
        write_dng(dng, reference, tuple(ORDERS)[k], 14, scale=2.0)
        linear = srgb_decode(reference.astype(np.float64) / 255.0)
        camera = linear @ (np.diag(1 / gains) @ np.linalg.inv(camera_to_srgb(COLOR_MATRIX))).T
        clipped = (camera * 2.0 >= 1.0).any(axis=2)
        clipped[:2] = clipped[-2:] = False
        clipped[:, :2] = clipped[:, -2:] = False
        row = []
        for m in modes:
            out = os.path.join(work, 'bright.tif')
            subprocess.run([program, 'develop', '--exposure', '-1', '--highlights', m, dng, '-o', out], check=True,
                           stdout=subprocess.DEVNULL)
            d = result_of(out)[clipped].astype(np.float64) - reference[clipped].astype(np.float64)
            row.append(10 * np.log10(255.0 ** 2 / np.mean(d ** 2)))
            scores[m].append(row[-1])
        lines.append(f'| {photo} | {clipped.mean() * 100:.2f}% | ' + ' | '.join(f'{v:.2f}' for v in row) + ' |')
        print(lines[-1], flush=True)
    lines.append('| mean | | ' + ' | '.join(f'{statistics.mean(scores[m]):.2f}' for m in modes) + ' |')
    print(lines[-1])
    return lines


def write_docs(path, sections):
    """Puts each section's lines between its markers in path."""
    with open(path) as f:
        text = f.read()
    for name, lines in sections.items():
        start, end = f'<!-- {name} table -->', f'<!-- end of {name} table -->'
        if start not in text:
            continue
        before, rest = text.split(start, 1)
        after = rest.split(end, 1)[1]
        text = before + start + '\n' + '\n'.join(lines) + '\n' + end + after
    with open(path, 'w') as f:
        f.write(text)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build', help='build folder holding korvan-filter')
    ap.add_argument('--runs', type=int, default=5, help='runs per measurement (median)')
    ap.add_argument('--threads', default=f'2,{os.cpu_count()}', help='core counts of the speed table')
    ap.add_argument('--first-core', type=int, default=0,
                    help='first core of the cores each development runs on (to leave out cores a shared '
                         'machine keeps busy)')
    ap.add_argument('--work', help='folder for the DNGs and the results (default: a temporary one)')
    ap.add_argument('--skip-speed', action='store_true', help='no speed table')
    ap.add_argument('--skip-picture', action='store_true', help='no neutrality check and picture table')
    ap.add_argument('--skip-stages', action='store_true', help='no noise and highlight tables')
    ap.add_argument('--write-docs', metavar='FILE', help='write the tables into FILE (docs/develop.md)')
    args = ap.parse_args()
    global FIRST_CORE
    FIRST_CORE = args.first_core
    program = os.path.join(args.build, 'korvan-filter')
    work = args.work or tempfile.mkdtemp(prefix='korvan_develop_bench.')
    os.makedirs(work, exist_ok=True)
    tools = developers(program, work)
    sections = {}
    if not args.skip_picture:
        sections['neutrality'], neutral = neutrality(tools, work)
        left_out = [n for n in tools if n not in neutral]
        if left_out:
            sections['neutrality'] += ['', 'Not neutral, so left out of the tables: ' + ', '.join(left_out) + '.']
            print(sections['neutrality'][-1])
        tools = neutral
        print()
        lines, summary = picture_table(tools, work)
        sections['picture'] = lines + [''] + summary
        print()
    if not args.skip_stages:
        sections['noise'] = noise_table(program, work)
        print()
        sections['highlights'] = highlight_table(program, work)
        print()
    if not args.skip_speed:
        counts = [int(n) for n in args.threads.split(',')]
        lines, summary = speed_table(tools, work, args.runs, counts)
        sections['speed'] = lines + [''] + summary
    if args.write_docs:
        write_docs(args.write_docs, sections)
    if not args.work:
        shutil.rmtree(work)


if __name__ == '__main__':
    main()
