#!/usr/bin/python3
"""Develops a folder of camera raw files on a Dask cluster.

Every raw file becomes one task; a task develops its file with korvan on
all the CPUs of the worker's machine and writes the picture into the output
folder (which every worker must see: a shared file system on a real
cluster), so only file names travel over the network.

    dask_develop.py RAW_FOLDER OUT_FOLDER --scheduler tcp://HOST:8786   # an existing cluster
    dask_develop.py RAW_FOLDER OUT_FOLDER --local-workers 2             # worker processes on this machine
    dask_develop.py RAW_FOLDER OUT_FOLDER --serial                      # no cluster: one file after another

Options: --depth 8|16 (PNG or TIFF outputs), --threads N per task (default:
every CPU of the worker's machine). A worker runs one task at a time
(threads_per_worker=1 on the local cluster; start workers of an existing
cluster with --nthreads 1), since each task already uses every core.
Files that cannot be developed are reported and the others still are; the
exit status is then 1. Two raw files that would give one picture (x.dng and
x.DNG, or x.nef beside x.dng) are refused before anything is developed,
with exit status 2.

The script runs with Debian's interpreter (/usr/bin/python3), for which the
package korvan is built; run it as `python3 dask_develop.py` with another
interpreter that has korvan and Dask installed. Paths are sent to the
workers as absolute paths, so workers started in other folders find them.
"""

import argparse
import os
import sys
import time

RAW_SUFFIXES = {".dng", ".cr2", ".cr3", ".nef", ".arw", ".orf", ".rw2", ".raf", ".pef", ".srw", ".raw"}


def develop_file(source, target, depth, threads):
    """One task: develop source into target. Runs on a worker."""
    import korvan

    frame = korvan.develop(source, depth=depth, threads=threads)
    # As korvan-filter develop writes it: the colour space and the shot.
    korvan.write_picture(target, frame, colour_space="srgb", shot=korvan.raw_info(source))
    return target, frame.shape


def jobs(raw_folder, out_folder, depth):
    """(source, target) pairs of absolute paths. Sources whose targets
    coincide, also when told apart by case alone (a file system that ignores
    case holds one of them), raise ValueError naming them."""
    raw_folder, out_folder = os.path.abspath(raw_folder), os.path.abspath(out_folder)
    names = sorted(n for n in os.listdir(raw_folder) if os.path.splitext(n)[1].lower() in RAW_SUFFIXES)
    ext = ".png" if depth == 8 else ".tif"
    todo = [(os.path.join(raw_folder, n), os.path.join(out_folder, os.path.splitext(n)[0] + ext)) for n in names]
    by_target = {}
    for source, target in todo:
        by_target.setdefault(target.casefold(), []).append(os.path.basename(source))
    clashes = [" and ".join(sources) for sources in by_target.values() if len(sources) > 1]
    if clashes:
        raise ValueError("raw files that would write the same picture: " + "; ".join(clashes) +
                         " (rename or move all but one of each)")
    return todo


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("raw_folder")
    ap.add_argument("out_folder")
    where = ap.add_mutually_exclusive_group(required=True)
    where.add_argument("--scheduler", help="address of a running Dask scheduler")
    where.add_argument("--local-workers", type=int, help="start a local cluster of this many worker processes")
    where.add_argument("--serial", action="store_true", help="develop here, one file after another")
    ap.add_argument("--depth", type=int, choices=(8, 16), default=8)
    ap.add_argument("--threads", type=int, default=None, help="threads per task (default: every CPU)")
    args = ap.parse_args()

    try:
        todo = jobs(args.raw_folder, args.out_folder, args.depth)
    except (OSError, ValueError) as e:
        print(f"dask_develop.py: {e}", file=sys.stderr)
        sys.exit(2)
    if not todo:
        sys.exit(f"dask_develop.py: no raw files in {args.raw_folder}")
    os.makedirs(args.out_folder, exist_ok=True)
    start = time.perf_counter()
    failed = 0

    if args.serial:
        for source, target in todo:
            try:
                develop_file(source, target, args.depth, args.threads)
                print(f"wrote {target}")
            except (OSError, ValueError, RuntimeError) as e:
                failed += 1
                print(f"{source}: {e}", file=sys.stderr)
    else:
        from dask.distributed import Client, LocalCluster, as_completed

        if args.local_workers:
            # Loopback only, no dashboard: nothing is reachable from outside.
            cluster = LocalCluster(n_workers=args.local_workers, threads_per_worker=1, processes=True,
                                   host="127.0.0.1", dashboard_address=None)
            client = Client(cluster)
        else:
            cluster, client = None, Client(args.scheduler)
        try:
            futures = {client.submit(develop_file, s, t, args.depth, args.threads, pure=False): s for s, t in todo}
            for future in as_completed(futures):
                try:
                    target, _ = future.result()
                    print(f"wrote {target}")
                except (OSError, ValueError, RuntimeError) as e:
                    failed += 1
                    print(f"{futures[future]}: {e}", file=sys.stderr)
        finally:
            client.close()
            if cluster is not None:
                cluster.close()
    print(f"{len(todo) - failed} of {len(todo)} files in {time.perf_counter() - start:.1f} s", file=sys.stderr)
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
