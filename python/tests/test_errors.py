"""Every way a call can be wrong raises TypeError or ValueError naming what
was expected (KorvanError for a module that cannot be loaded), and leaves
the caller's arrays as they were."""

import numpy as np
import pytest

import korvan

RAW8 = np.zeros((16, 32), np.uint8)
RAW16 = np.zeros((16, 32), np.uint16)
YUV8 = np.zeros((3, 16, 32), np.uint8)
READ_ONLY = np.zeros((16, 32, 3), np.uint8)
READ_ONLY.flags.writeable = False


@pytest.mark.parametrize("call,error,words", [
    # inputs that are not sample arrays
    (lambda: korvan.demosaic(RAW8.tolist(), "rggb"), TypeError, "uint8 or uint16"),  # a list holds int64
    (lambda: korvan.demosaic([["a", "b"]] * 4, "rggb"), TypeError, "uint8 or uint16"),
    (lambda: korvan.demosaic(object(), "rggb"), TypeError, "array"),
    (lambda: korvan.demosaic(RAW8.astype(np.float32), "rggb"), TypeError, "uint8 or uint16"),
    (lambda: korvan.demosaic(RAW8.astype(np.int16), "rggb"), TypeError, "uint8 or uint16"),
    (lambda: korvan.demosaic(RAW16.astype(">u2"), "rggb"), TypeError, "uint8 or uint16"),
    (lambda: korvan.demosaic_fast(RAW16, "rggb"), TypeError, "uint8"),
    (lambda: korvan.yuv_to_rgb((YUV8[0], YUV8[1], YUV8[2].astype(np.uint16))), TypeError, "one dtype"),
    # shapes and layouts
    (lambda: korvan.demosaic(YUV8, "rggb"), ValueError, "(H, W)"),
    (lambda: korvan.demosaic(np.zeros((16, 64), np.uint8)[:, ::2], "rggb"), ValueError, "contiguous columns"),
    (lambda: korvan.demosaic(np.zeros((32, 16), np.uint8).T, "rggb"), ValueError, "contiguous columns"),
    (lambda: korvan.yuv_to_rgb(YUV8[:2]), ValueError, "(3, H, W)"),
    (lambda: korvan.yuv_to_rgb((YUV8[0], YUV8[1], YUV8[2, :8])), ValueError, "one shape"),
    (lambda: korvan.plane_filter(np.zeros((16, 32, 3), np.uint8)[..., 0]), ValueError, "contiguous columns"),
    # sizes the module refuses
    (lambda: korvan.demosaic(np.zeros((4, 7), np.uint8), "rggb"), ValueError, "even sizes from 6x4"),
    (lambda: korvan.demosaic(np.zeros((2, 6), np.uint16), "rggb"), ValueError, "even sizes from 6x4"),
    (lambda: korvan.demosaic_fast(np.zeros((1, 32), np.uint8), "rggb"), ValueError, "from 18x2"),
    (lambda: korvan.plane_filter(np.zeros((8, 31), np.uint8)), ValueError, "width 32"),
    (lambda: korvan.yuv_to_rgb(np.zeros((3, 4, 15), np.uint8)), ValueError, "width 16"),
    # names and options
    (lambda: korvan.demosaic(RAW8, "rgbg"), ValueError, "'rggb', 'bggr'"),
    (lambda: korvan.demosaic(RAW8, "RG16"), ValueError, "16-bit colour order"),
    (lambda: korvan.demosaic(RAW16, korvan.fourcc("BA81")), ValueError, "8-bit colour order"),
    (lambda: korvan.demosaic(RAW8, "rggb", order="argb"), ValueError, "'rgb', 'bgr', 'rgba', 'bgra'"),
    (lambda: korvan.demosaic(RAW8, "rggb", params={"saturation": 2}), TypeError, "ColorParams"),
    (lambda: korvan.demosaic(RAW8, "rggb", params=korvan.ColorParams(matrix=[[1, 0], [0, 1]])), ValueError, "3x3"),
    (lambda: korvan.demosaic_fast(RAW8, "rggb", matrix=np.eye(3)), TypeError, "integers"),
    (lambda: korvan.demosaic_fast(RAW8, "rggb", matrix=np.eye(3, dtype=int) * 40000), ValueError, "int16"),
    (lambda: korvan.plane_filter(RAW8, sharpen=1.5), TypeError, "sharpen must be an int"),
    (lambda: korvan.plane_filter(RAW8, denoise=2**31), ValueError, "-2147483648 to 2147483647"),
    (lambda: korvan.yuv_to_rgb(YUV8, depth=16), ValueError, "depth must be 8 or 16"),
    (lambda: korvan.demosaic(RAW8, "rggb", threads=0), ValueError, "threads must be 1 to 1024"),
    (lambda: korvan.demosaic(RAW8, "rggb", threads=2.0), TypeError, "threads must be an int"),
    (lambda: korvan.demosaic(RAW8, "rggb", threads=2**64), ValueError, "threads must be 1 to 1024"),
    (lambda: korvan.demosaic(RAW8, "rggb", order=3), TypeError, "order must be a str"),
    # out=
    (lambda: korvan.demosaic(RAW8, "rggb", out=READ_ONLY), ValueError, "read-only"),
    (lambda: korvan.demosaic(RAW8, "rggb", out=np.zeros((16, 32, 4), np.uint8)), ValueError, "shape (16, 32, 3)"),
    (lambda: korvan.demosaic(RAW8, "rggb", out=np.zeros((16, 32, 3), np.uint16)), TypeError, "uint8 array"),
    (lambda: korvan.demosaic(RAW8, "rggb", out=np.zeros((16, 64, 3), np.uint8)[:, ::2]), ValueError, "contiguous pixels"),
    (lambda: korvan.demosaic(RAW8, "rggb", order="yuv", out=np.zeros((16, 32, 3), np.uint8)), ValueError, "(3, 16, 32)"),
    (lambda: korvan.demosaic(RAW8, "rggb", order="yuv", out=(YUV8[0].copy(),) * 2), TypeError, "three (H, W)"),
    (lambda: korvan.plane_filter(YUV8, out=YUV8), ValueError, "in place"),
    (lambda: korvan.yuv_to_rgb(YUV8, out=YUV8.reshape(16, 32, 3)), ValueError, "overlap"),
])
def test_bad_calls_raise_naming_what_was_expected(call, error, words):
    with pytest.raises(error) as caught:
        call()
    assert words in str(caught.value)


def test_16_bit_colour_without_fourth_channel_refuses_out_sharing_the_mosaic():
    block = np.zeros(16 * 32 * 4, np.uint16)
    raw = block[: 16 * 32].reshape(16, 32)
    out = block[16 * 32 // 2:][: 16 * 32 * 3].reshape(16, 32, 3)
    with pytest.raises(ValueError, match="share memory"):
        korvan.demosaic(raw, "rggb", order="rgb", out=out)
    assert not block.any()


@pytest.mark.parametrize("path", ["/nonexistent/module.so", __file__])
def test_a_file_that_is_no_module_is_refused(path):
    before = korvan.module()
    with pytest.raises(korvan.KorvanError):
        korvan.use_module(path)
    assert korvan.module() is before


def test_use_module_switches_the_module(tmp_path):
    import shutil

    copy = tmp_path / "copy_of_the_module.so"
    shutil.copy(korvan.module().path, copy)
    before = korvan.module()
    raw = np.arange(64 * 48, dtype=np.uint16).reshape(48, 64)
    expected = korvan.demosaic(raw, "rggb")
    try:
        assert korvan.use_module(copy).path == str(copy)
        assert korvan.module().path == str(copy)
        assert np.array_equal(korvan.demosaic(raw, "rggb"), expected)
    finally:
        korvan.use_module(before.path)


@pytest.mark.parametrize("variant,loads", [("avx1", True), ("avx9", False)])
def test_korvan_variant_forces_a_variant_or_refuses_it(variant, loads):
    import os
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", "import korvan; print(korvan.module().variant)"],
                         env=dict(os.environ, KORVAN_VARIANT=variant), capture_output=True, text=True)
    if loads:
        assert run.returncode == 0 and run.stdout.strip() == variant
    else:
        assert run.returncode != 0 and "KorvanError" in run.stderr and "avx9" in run.stderr
