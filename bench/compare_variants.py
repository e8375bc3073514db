#!/usr/bin/python3
"""Single-thread benchmarks of every module variant side by side.

Runs each single-thread benchmark program once per variant (<name>_avx1,
<name>_avx2, ...), the variants one after another and the whole round
`--rounds` times, so that the noise of a shared machine falls on every
variant alike. Prints, per case, the median time of each variant over the
rounds and the ratio of the reference (the first variant) to each other one;
peer cases (OpenCV, libyuv, memcpy) are listed from the last variant's runs.

  bench/compare_variants.py [--build build] [--rounds 3] [--filter REGEX]
                            [--programs yuv_to_rgb_bench,...] [--variants avx1,avx2]
"""
import argparse
import json
import os
import re
import statistics
import subprocess
import sys

PROGRAMS = ['yuv_to_rgb_bench', 'demosaic_fast_bench', 'plane_filter_bench', 'demosaic_hq_bench']
PEER = re.compile(r'^(opencv|libyuv|memcpy)')


def run(path, bench_filter):
    out = subprocess.run([path, '--benchmark_format=json', '--benchmark_filter=' + bench_filter],
                         check=True, capture_output=True, text=True).stdout
    if not out.lstrip().startswith('{'):
        return None, {}  # no case matches the filter
    data = json.loads(out)
    return data['context'].get('module_variant', '?'), {
        b['name']: b['real_time'] * {'ns': 1e-6, 'us': 1e-3, 'ms': 1.0, 's': 1e3}[b['time_unit']]
        for b in data['benchmarks'] if b.get('run_type', 'iteration') == 'iteration'}


def main(argv):
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument('--build', default='build')
    ap.add_argument('--rounds', type=int, default=3)
    ap.add_argument('--filter', default='.')
    ap.add_argument('--programs', default=','.join(PROGRAMS))
    ap.add_argument('--variants', default='avx1,avx2')
    args = ap.parse_args(argv)
    variants = args.variants.split(',')
    for program in args.programs.split(','):
        times = {v: {} for v in variants}
        for _ in range(args.rounds):
            for v in variants:
                path = os.path.join(args.build, f'{program}_{v}')
                named, result = run(path, args.filter)
                if result and named != v:
                    sys.exit(f'{path} reports variant {named}, not {v}')
                for name, ms in result.items():
                    times[v].setdefault(name, []).append(ms)
        ref, last = variants[0], variants[-1]
        if not times[ref]:
            continue
        print(f'## {program} (medians of {args.rounds} rounds, ms; ratio = {ref} time / variant time)')
        print('| case | ' + ' | '.join(variants) + ' | ' + ' | '.join(f'{ref}/{v}' for v in variants[1:]) + ' |')
        print('|---' * (2 * len(variants)) + '|')
        for name in times[ref]:
            if PEER.match(name):
                continue
            med = [statistics.median(times[v][name]) for v in variants]
            ratios = [f'{med[0] / m:.2f}' for m in med[1:]]
            print(f'| {name} | ' + ' | '.join(f'{m:.4g}' for m in med) + ' | ' + ' | '.join(ratios) + ' |')
        peers = [n for n in times[last] if PEER.match(n)]
        if peers:
            print(f'\npeers, from the {last} runs:')
            for name in peers:
                print(f'  {name}: {statistics.median(times[last][name]):.4g} ms')
        print()


if __name__ == '__main__':
    main(sys.argv[1:])
