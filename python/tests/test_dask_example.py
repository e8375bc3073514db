"""examples/dask_develop.py on a local cluster of two worker processes
(loopback only) writes the same files as its serial run."""

import os
import subprocess
import sys

import numpy as np
import pytest

from dng_files import random_mosaic, write_dng

EXAMPLE = os.path.join(os.path.dirname(__file__), "..", "..", "examples", "dask_develop.py")


def test_dask_cluster_writes_what_a_serial_run_writes(tmp_path):
    pytest.importorskip("distributed")
    raws = tmp_path / "raw"
    raws.mkdir()
    rng = np.random.default_rng(5)
    for k, pattern in enumerate(["rggb", "grbg", "bggr", "gbrg", "rggb"]):
        write_dng(raws / f"frame{k}.dng", random_mosaic(rng, 64 + 8 * k, 96), pattern=pattern)
    (raws / "broken.dng").write_bytes(b"not a raw file")

    runs = {}
    for mode in (["--serial"], ["--local-workers", "2"]):
        out = tmp_path / mode[0].strip("-")
        run = subprocess.run([sys.executable, EXAMPLE, str(raws), str(out), "--threads", "2", *mode],
                             capture_output=True, text=True, timeout=240)
        # The broken file is reported, the others developed, the status 1.
        assert run.returncode == 1, run.stderr
        assert "broken.dng" in run.stderr and "5 of 6 files" in run.stderr
        runs[mode[0]] = {p.name: p.read_bytes() for p in out.iterdir()}
    assert sorted(runs["--serial"]) == [f"frame{k}.png" for k in range(5)]
    assert runs["--serial"] == runs["--local-workers"]


def test_raw_files_that_would_write_one_picture_are_refused_up_front(tmp_path):
    raws = tmp_path / "raw"
    raws.mkdir()
    rng = np.random.default_rng(6)
    for name in ("x.dng", "x.DNG", "y.dng"):
        write_dng(raws / name, random_mosaic(rng, 32, 48))
    for mode in (["--serial"], ["--local-workers", "1"]):
        run = subprocess.run([sys.executable, EXAMPLE, str(raws), str(tmp_path / "out"), *mode],
                             capture_output=True, text=True, timeout=60)
        assert run.returncode == 2 and "x.DNG and x.dng" in run.stderr, run.stderr
        assert not (tmp_path / "out").exists()


def test_workers_get_absolute_paths(tmp_path, monkeypatch):
    import importlib.util

    found = importlib.util.spec_from_file_location("dask_develop", EXAMPLE)
    example = importlib.util.module_from_spec(found)
    found.loader.exec_module(example)
    (tmp_path / "raw").mkdir()
    (tmp_path / "raw" / "a.dng").write_bytes(b"")
    monkeypatch.chdir(tmp_path)
    assert example.jobs("raw", "out", 16) == [(str(tmp_path / "raw" / "a.dng"), str(tmp_path / "out" / "a.tif"))]
