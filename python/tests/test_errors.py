"""Every way a call can be wrong raises TypeError or ValueError naming what
was expected (KorvanError for a module that cannot be loaded), and leaves
the caller's arrays as they were."""

import os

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


@pytest.mark.parametrize("variant,loads", [("avx1", True), ("AVX1", True), ("avx9", False)])
def test_korvan_variant_forces_a_variant_or_refuses_it(variant, loads):
    import os
    import subprocess
    import sys

    run = subprocess.run([sys.executable, "-c", "import korvan; print(korvan.module().variant)"],
                         env=dict(os.environ, KORVAN_VARIANT=variant), capture_output=True, text=True)
    if loads:
        assert run.returncode == 0 and run.stdout.strip() == variant.lower()
    else:
        assert run.returncode != 0 and "KorvanError" in run.stderr and "avx9" in run.stderr


def _rows_overlapping(shape, dtype, row_stride):
    """A writable (H, W, ...) view whose rows lie row_stride bytes apart."""
    itemsize = np.dtype(dtype).itemsize
    inner = shape[1:]
    strides = [itemsize * int(np.prod(inner[k + 1:])) for k in range(len(inner))]
    block = np.zeros(shape[0] * int(np.prod(inner)), dtype)
    return block, np.lib.stride_tricks.as_strided(block, shape, [row_stride] + strides, writeable=True)


@pytest.mark.parametrize("call,shape,dtype", [
    (lambda out: korvan.demosaic(RAW16, "rggb", order="rgb", out=out), (16, 32, 3), np.uint16),
    (lambda out: korvan.demosaic(RAW16, "rggb", order="bgr", out=out), (16, 32, 3), np.uint16),
    (lambda out: korvan.demosaic(RAW8, "rggb", order="rgba", out=out), (16, 32, 4), np.uint8),
    (lambda out: korvan.demosaic_fast(RAW8, "rggb", out=out), (16, 32, 3), np.uint8),
    (lambda out: korvan.yuv_to_rgb(YUV8.astype(np.uint16), order="bgr", out=out), (16, 32, 3), np.uint16),
    (lambda out: korvan.plane_filter(RAW8, denoise=3, out=out), (16, 32), np.uint8),
])
@pytest.mark.parametrize("row_stride", [0, "under a row"])
def test_out_whose_rows_overlap_is_refused(call, shape, dtype, row_stride):
    row_bytes = np.dtype(dtype).itemsize * int(np.prod(shape[1:]))
    block, out = _rows_overlapping(shape, dtype, 0 if row_stride == 0 else row_bytes - np.dtype(dtype).itemsize)
    with pytest.raises(ValueError, match="korvan.*rows of out overlap"):
        call(out)
    assert not block.any()


@pytest.mark.parametrize("field,value,words", [
    ("saturation", float("nan"), "saturation must be a finite number"),
    ("hue", float("inf"), "hue must be a finite number"),
    ("contrast", float("nan"), "contrast must be a finite number"),
    ("brightness", "0.1", "brightness must be a number"),
    ("gains", (1.0, float("inf"), 1.0), "the green gain must be from 0"),
    ("gains", (-0.5, 1.0, 1.0), "the red gain must be from 0"),
    ("gains", (1, 1), "gains must be three numbers"),
    ("matrix", [[1, 0, 0], [0, float("nan"), 0], [0, 0, 1]], "matrix[1][1] must be a finite number"),
])
def test_colour_controls_out_of_range_are_refused_naming_the_field(field, value, words):
    with pytest.raises((ValueError, TypeError)) as caught:
        korvan.ColorParams(**{field: value})
    assert str(caught.value).startswith("korvan.ColorParams: ") and words in str(caught.value)


@pytest.mark.parametrize("call", [
    lambda p: korvan.write_picture(p + "\0.png", np.zeros((4, 4, 3), np.uint8)),
    lambda p: korvan.use_module(korvan.module().path + "\0junk"),
    lambda p: korvan.develop(p + "\0.dng"),
    lambda p: korvan.raw_info(p + "\0"),
])
def test_a_nul_in_a_path_is_refused_not_cut(tmp_path, call):
    before = korvan.module()
    with pytest.raises(ValueError, match="NUL"):
        call(str(tmp_path / "pic"))
    assert list(tmp_path.iterdir()) == [] and korvan.module() is before


def _processor_runs_avx512():
    with open("/proc/cpuinfo") as f:
        flags = f.read()
    return all(f in flags for f in ("avx512f", "avx512bw", "avx512vl", "avx512dq"))


def test_a_variant_the_processor_cannot_run_is_refused_at_load():
    """The file loads (it is a module), but its first call would stop the
    process with an illegal instruction: use_module refuses it, and the
    interpreter goes on with the module it had."""
    import subprocess
    import sys

    if _processor_runs_avx512():
        pytest.skip("this processor runs every variant")
    path = os.path.join(os.path.dirname(korvan.module().path), "korvan_img_filter_dll_avx512.so")
    if not os.path.exists(path):
        pytest.skip("the AVX-512 variant is not built")
    script = ("import korvan, numpy as np\n"
              "before = korvan.module()\n"
              "try:\n"
              f"    korvan.use_module({path!r})\n"
              "except korvan.KorvanError as e:\n"
              "    print('refused:', e)\n"
              "assert korvan.module() is before\n"
              "korvan.demosaic(np.zeros((16, 32), np.uint8), 'rggb')\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True)
    assert run.returncode == 0, run.stderr
    assert "refused:" in run.stdout and "avx512" in run.stdout


@pytest.mark.parametrize("call,error", [
    (lambda: korvan.ColorParams(gains=(1, 1)), ValueError),
    (lambda: korvan.demosaic(np.lib.stride_tricks.as_strided(np.zeros(64, np.uint8), (2**31, 32), (0, 1)), "rggb"),
     ValueError),
    (lambda: korvan.demosaic_fast(RAW8, "rggb", threads=2**64), ValueError),
    (lambda: korvan.yuv_to_rgb(YUV8, depth=8.0), TypeError),
    (lambda: korvan.unpack(bytes(128), "u8", 16, 2**40), ValueError),
    (lambda: korvan.write_picture(3.5, np.zeros((4, 4), np.uint8)), TypeError),
])
def test_messages_name_the_function_not_the_binding(call, error):
    with pytest.raises(error) as caught:
        call()
    text = str(caught.value)
    assert text.startswith("korvan.") and "incompatible function arguments" not in text and "Unable to cast" not in text


def test_korvan_module_names_the_module_file(tmp_path):
    import shutil
    import subprocess
    import sys

    copy = tmp_path / "korvan_img_filter_dll_avx1.so"
    shutil.copy(os.path.join(os.path.dirname(korvan.module().path), "korvan_img_filter_dll_avx1.so"), copy)
    run = subprocess.run([sys.executable, "-c", "import korvan; print(korvan.module().path)"],
                         env=dict(os.environ, KORVAN_MODULE=str(copy), KORVAN_VARIANT="avx1"),
                         capture_output=True, text=True)
    assert run.returncode == 0 and run.stdout.strip() == str(copy), run.stderr
