"""Every transform through the package equals one direct call of the module
on the whole frame, for every pair of formats, output order and option,
on several threads (so the frame runs in stripes) and on views."""

import itertools
import sys

import numpy as np
import pytest

import korvan

F = korvan.fourcc
BAYER8 = {"rggb": "RGGB", "bggr": "BA81", "grbg": "GRBG", "gbrg": "GBRG"}
BAYER16 = {"rggb": "RG16", "bggr": "BG16", "grbg": "BA16", "gbrg": "GB16"}
LIVELY = korvan.ColorParams(matrix=[[1.6, -0.4, -0.2], [-0.3, 1.5, -0.2], [0.1, -0.5, 1.4]], gains=(1.9, 1.0, 1.4),
                            contrast=0.3, brightness=-0.05, saturation=1.3, hue=0.1)


def samples(rng, shape, dtype):
    return rng.integers(0, np.iinfo(dtype).max + 1, shape, dtype=dtype)


def from_module_order(native, order):
    """The module's B, G, R(, fourth) pixels in the order asked for."""
    channels = [2, 1, 0] if order.startswith("r") else [0, 1, 2]
    if len(order) == 4:
        channels.append(3)
    return np.ascontiguousarray(native[..., channels])


NEUTRAL = korvan.ColorParams()


@pytest.mark.parametrize("depth,pattern,order,params", [
    (8, "rggb", "bgr", NEUTRAL), (8, "BA81", "rgb", LIVELY), (8, "grbg", "bgra", NEUTRAL),
    (8, "gbrg", "rgba", LIVELY), (8, "RGGB", "yuv", LIVELY), (8, "bggr", "yuv", NEUTRAL),
    (16, "rggb", "bgr", LIVELY), (16, "GB16", "rgb", NEUTRAL), (16, "grbg", "bgra", LIVELY),
    (16, "bggr", "rgba", NEUTRAL), (16, "RG16", "yuv", LIVELY), (16, "gbrg", "yuv", NEUTRAL),
])
def test_demosaic_equals_module(direct, rng, depth, pattern, order, params):
    dtype = np.uint8 if depth == 8 else np.uint16
    names = BAYER8 if depth == 8 else BAYER16
    src_code = F(names.get(pattern, pattern))
    raw = samples(rng, (70, 86), dtype)
    if order == "yuv":
        expected = np.empty((3, 70, 86), dtype)
        direct.demosaic_hq(F("YU8p" if depth == 8 else "YUGp"), expected, src_code, raw, params)
    else:
        code = "RGB6" if depth == 16 else "BGR4" if len(order) == 4 else "BGR3"
        native = np.empty((70, 86, 4 if code != "BGR3" else 3), dtype)
        direct.demosaic_hq(F(code), native, src_code, raw, params)
        expected = from_module_order(native, order)
    got = korvan.demosaic(raw, pattern, order=order, params=params, threads=3)
    assert got.dtype == dtype and np.array_equal(got, expected)


@pytest.mark.parametrize("pattern,order,matrix,smooth,size", [
    ("rggb", "bgr", None, False, (64, 80)),
    ("bggr", "rgb", [[70, -3, -3], [-4, 72, -4], [0, -10, 74]], False, (64, 80)),
    ("GRBG", "bgra", None, True, (64, 80)),
    ("gbrg", "rgba", [[200, -70, -66], [-40, 120, -16], [300, -300, 64]], True, (64, 80)),
    ("RGGB", "bgr", [[64, 0, 0], [0, 64, 0], [0, 0, 64]], True, (19, 37)),  # odd sizes
    ("bggr", "bgra", None, False, (2, 18)),  # the smallest frame
    ("gbrg", "rgb", None, False, (30, 52)),  # red first without a matrix of the caller's
    ("grbg", "rgb", None, True, (19, 37)),
    ("rggb", "rgba", None, True, (2, 18)),
])
def test_demosaic_fast_equals_module(direct, rng, pattern, order, matrix, smooth, size):
    raw = samples(rng, size, np.uint8)
    native = np.empty(size + (len(order),), np.uint8)
    direct.demosaic_fast(F("BGR3" if len(order) == 3 else "BGR4"), native, F(BAYER8.get(pattern, pattern)), raw,
                         matrix, smooth)
    got = korvan.demosaic_fast(raw, pattern, order=order, matrix=matrix, smooth_green=smooth, threads=4)
    assert np.array_equal(got, from_module_order(native, order))


@pytest.mark.parametrize("dtype,planar,sharpen,denoise", [
    (dtype, planar, sharpen, denoise)
    for dtype, planar in itertools.product((np.uint8, np.uint16), (False, True))
    for sharpen, denoise in [(0, 0), (7, 10), (14, 25), (-1, -3), (15, 40)]
])
def test_plane_filter_equals_module(direct, rng, dtype, planar, sharpen, denoise):
    shape = (3, 41, 48) if planar else (41, 48)
    src = samples(rng, shape, dtype)
    code = {(np.uint8, False): "Y800", (np.uint16, False): "Y16 ", (np.uint8, True): "YU8p",
            (np.uint16, True): "YUGp"}[dtype, planar]
    expected = np.empty_like(src)
    direct.plane_filter(F(code), expected, src, sharpen, denoise)
    assert np.array_equal(korvan.plane_filter(src, sharpen=sharpen, denoise=denoise, threads=3), expected)
    if planar:
        three = korvan.plane_filter(tuple(src), sharpen=sharpen, denoise=denoise, threads=3)
        assert isinstance(three, tuple) and np.array_equal(np.stack(three), expected)


@pytest.mark.parametrize("src_depth,depth,order", [
    (8, None, "bgr"), (8, 8, "rgba"), (16, None, "bgr"), (16, 16, "rgb"), (16, 16, "bgra"), (16, 8, "bgra"),
    (16, 8, "rgb"),
])
def test_yuv_to_rgb_equals_module(direct, rng, src_depth, depth, order):
    dtype = np.uint8 if src_depth == 8 else np.uint16
    yuv = samples(rng, (3, 37, 53), dtype)
    out_depth = depth or src_depth
    code = "RGB6" if out_depth == 16 else "BGR3" if len(order) == 3 else "BGR4"
    native = np.empty((37, 53, 4 if code != "BGR3" else 3), np.uint8 if out_depth == 8 else np.uint16)
    direct.yuv_to_rgb(F(code), native, F("YU8p" if src_depth == 8 else "YUGp"), yuv)
    expected = from_module_order(native, order)
    assert np.array_equal(korvan.yuv_to_rgb(yuv, order=order, depth=depth, threads=3), expected)
    assert np.array_equal(korvan.yuv_to_rgb(list(yuv), order=order, depth=depth, threads=3), expected)


def test_views_are_used_in_place_and_out_is_filled_inside_its_bounds(rng):
    """Crops, flipped rows and planes of separate arrays give the results of
    contiguous copies; out= views receive them and nothing around them
    changes."""
    big = samples(rng, (80, 100), np.uint16)
    crop = big[6:70, 10:90]                    # row stride of the whole array
    flipped = big[77:13:-1, 4:84]               # negative row stride, starts on an even row of the crop
    for view, pattern in [(crop, "rggb"), (flipped, "gbrg")]:
        expected = korvan.demosaic(np.ascontiguousarray(view), pattern, order="rgb", threads=1)
        canvas = np.full((70, 90, 3), 7, np.uint16)
        window = canvas[3:3 + view.shape[0], 5:5 + view.shape[1]]
        assert korvan.demosaic(view, pattern, order="rgb", out=window, threads=5) is window
        assert np.array_equal(window, expected)
        canvas[3:3 + view.shape[0], 5:5 + view.shape[1]] = 7
        assert (canvas == 7).all()

    unaligned = np.zeros(64 * 48 * 2 + 1, np.uint8)[1:].view(np.uint16).reshape(48, 64)
    unaligned[...] = samples(rng, (48, 64), np.uint16)
    assert np.array_equal(korvan.demosaic(unaligned, "grbg", threads=3),
                          korvan.demosaic(unaligned.copy(), "grbg", threads=1))

    yuv = samples(rng, (3, 40, 64), np.uint8)
    wide = np.zeros((50, 90), np.uint8)
    wide[5:45, 9:73] = yuv[1]
    flipped = yuv[2][::-1].copy()[::-1]
    planes = (yuv[0], wide[5:45, 9:73], flipped)  # a plane of a block, a crop, a flipped view
    expected = korvan.plane_filter(yuv, sharpen=5, denoise=8, threads=1)
    outs = tuple(np.zeros((60, 80), np.uint8)[10:50, 8:72] for _ in range(3))
    assert korvan.plane_filter(planes, sharpen=5, denoise=8, out=outs, threads=4) is outs
    assert np.array_equal(np.stack(outs), expected)

    planar_out = np.zeros((3, 50, 70), np.uint8)[:, 5:45, 3:67]
    korvan.demosaic(samples(rng, (40, 64), np.uint8), "bggr", order="yuv", out=planar_out, threads=2)
    assert planar_out.any()


def test_several_python_threads_at_once(rng):
    """Calls from several Python threads at once, each on its own thread
    count, give the results of the same calls one after another."""
    from concurrent.futures import ThreadPoolExecutor

    frames = [samples(rng, (96, 128), np.uint16) for _ in range(6)]
    serial = [korvan.demosaic(f, "rggb", order="rgb", params=LIVELY, threads=1) for f in frames]
    with ThreadPoolExecutor(6) as pool:
        for _ in range(5):
            results = list(pool.map(lambda fk: korvan.demosaic(fk[0], "rggb", order="rgb", params=LIVELY,
                                                               threads=1 + fk[1] % 4), zip(frames, range(6))))
            assert all(np.array_equal(a, b) for a, b in zip(results, serial))


def test_the_interpreter_runs_while_a_frame_is_converted(rng):
    """The interpreter lock is released during the conversion: the main
    thread keeps running while another thread converts a large frame."""
    import threading

    raw = samples(rng, (3072, 4096), np.uint16)
    started = threading.Event()

    def convert():
        started.set()
        korvan.demosaic(raw, "rggb", order="bgra", threads=1)

    worker = threading.Thread(target=convert)
    worker.start()
    started.wait()
    spins = 0
    while worker.is_alive():
        spins += 1
    worker.join()
    assert spins > 10000


@pytest.mark.parametrize("call,shape", [
    (lambda: korvan.yuv_to_rgb(np.zeros((3, 0, 5), np.uint16), order="rgb", depth=16), (0, 5, 3)),
    (lambda: korvan.yuv_to_rgb(np.zeros((3, 1, 1), np.uint16), order="rgba"), (1, 1, 4)),
    (lambda: korvan.plane_filter(np.zeros((0, 32), np.uint8), denoise=3), (0, 32)),
])
def test_frames_without_pixels_or_of_one_pixel(call, shape):
    """The sizes the module accepts down to none: nothing is touched."""
    assert call().shape == shape


def test_a_forked_child_converts_on_threads_of_its_own(rng):
    """multiprocessing's fork start method copies the process without its
    threads: the child's calls start threads of their own instead of waiting
    for the parent's."""
    import multiprocessing

    raw = samples(rng, (96, 128), np.uint8)
    expected = korvan.demosaic(raw, "rggb", threads=3)  # the parent's worker set of 3 threads is idle now
    child = multiprocessing.get_context("fork").Process(
        target=lambda: sys.exit(0 if np.array_equal(korvan.demosaic(raw, "rggb", threads=3), expected) else 1))
    child.start()
    child.join(60)
    if child.is_alive():
        child.kill()
    assert child.exitcode == 0


@pytest.mark.parametrize("call", [
    lambda **k: korvan.demosaic(np.arange(48 * 64, dtype=np.uint16).reshape(48, 64), "rggb", **k),
    lambda **k: korvan.demosaic_fast(np.arange(48 * 64, dtype=np.uint8).reshape(48, 64), "BA81", **k),
    lambda **k: korvan.yuv_to_rgb(np.arange(3 * 16 * 32, dtype=np.uint8).reshape(3, 16, 32), **k),
])
def test_colour_comes_red_first_unless_bgr_is_asked_for(call):
    """One convention: red first by default (as develop and write_picture
    take it), "bgr" in any case for OpenCV."""
    rgb = call(order="rgb")
    assert np.array_equal(call(), rgb)
    assert np.array_equal(call(order="BGR"), rgb[..., ::-1])
    assert np.array_equal(call(order="RGBA")[..., :3], rgb)


def test_array_likes_are_taken_as_numpy_takes_them(rng):
    raw = samples(rng, (32, 48), np.uint8)
    expected = korvan.demosaic(raw, "RGGB")
    assert np.array_equal(korvan.demosaic(memoryview(raw), "rggb"), expected)
    assert np.array_equal(korvan.demosaic_fast(memoryview(raw), "ba81"), korvan.demosaic_fast(raw, "BA81"))
    yuv = samples(rng, (3, 8, 16), np.uint8)
    assert np.array_equal(korvan.yuv_to_rgb([memoryview(p) for p in yuv]), korvan.yuv_to_rgb(yuv))


def test_package_surface_for_typed_and_distributed_code():
    import pickle

    assert isinstance(korvan.__version__, str) and korvan.__version__[0].isdigit()
    m = korvan.module()
    again = pickle.loads(pickle.dumps(m))
    assert again.path == m.path and again.variant == m.variant
