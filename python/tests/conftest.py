"""The module called directly through ctypes, one call on the whole frame
and no package code in between: the reference the package's results are
compared with byte for byte."""

import ctypes

import numpy as np
import pytest

import korvan


class ImgType(ctypes.Structure):
    _fields_ = [("fourcc", ctypes.c_uint32), ("width", ctypes.c_int32), ("height", ctypes.c_int32),
                ("size_bytes", ctypes.c_uint32)]


class ImgPlane(ctypes.Structure):
    _fields_ = [("data", ctypes.c_void_p), ("pitch", ctypes.c_int32)]


class ImgBuffer(ctypes.Structure):
    _fields_ = [("type", ImgType), ("flags", ctypes.c_uint32), ("planes", ImgPlane * 4)]


class ColorParamsRecord(ctypes.Structure):
    _fields_ = [("color_matrix", ctypes.c_float * 9), ("color_matrix_enabled", ctypes.c_uint8),
                ("reserved", ctypes.c_uint8 * 3), ("contrast", ctypes.c_float), ("brightness", ctypes.c_float),
                ("saturation", ctypes.c_float), ("hue", ctypes.c_float), ("gain_r", ctypes.c_float),
                ("gain_g", ctypes.c_float), ("gain_b", ctypes.c_float)]


class FastParamsRecord(ctypes.Structure):
    _fields_ = [("matrix", ctypes.c_int16 * 9), ("apply_matrix", ctypes.c_uint8), ("smooth_green", ctypes.c_uint8)]


Selector = ctypes.CFUNCTYPE(ctypes.c_void_p, ImgType, ImgType)
HqFn = ctypes.CFUNCTYPE(None, ctypes.POINTER(ImgBuffer), ctypes.POINTER(ImgBuffer), ctypes.POINTER(ColorParamsRecord))
FastFn = ctypes.CFUNCTYPE(None, ImgBuffer, ImgBuffer, ctypes.POINTER(FastParamsRecord))
FilterFn = ctypes.CFUNCTYPE(None, ImgBuffer, ImgBuffer, ctypes.c_int32, ctypes.c_int32)
YuvFn = ctypes.CFUNCTYPE(None, ImgBuffer, ImgBuffer)


def _buffer(code, planes):
    """An img_buffer over C-contiguous 2-D or 3-D arrays: one packed array,
    or a (3, H, W) array whose planes are its first axis."""
    b = ImgBuffer()
    if len(planes) == 1 and planes[0].ndim == 3 and planes[0].shape[0] == 3 and code in (
            korvan.fourcc("YU8p"), korvan.fourcc("YUGp")):
        planes = list(planes[0])
    h, w = planes[0].shape[:2]
    b.type = ImgType(code, w, h, 0)
    for k, p in enumerate(planes):
        assert p.flags.c_contiguous
        b.planes[k] = ImgPlane(p.ctypes.data, p.strides[0])
    return b


class DirectModule:
    def __init__(self, path):
        self.lib = ctypes.CDLL(path)
        get = self.lib.korvan_img_filter_get_function_address
        get.restype = ctypes.c_void_p
        get.argtypes = [ctypes.c_char_p]
        get_list = ctypes.CFUNCTYPE(ctypes.c_void_p, ctypes.c_void_p)(get(b"get_func_list"))
        self.words = (ctypes.c_void_p * 15)()
        get_list(ctypes.addressof(self.words))

    def _fn(self, slot, kind, dst, src):
        fn = Selector(self.words[slot])(dst.type, src.type)
        assert fn, "the module refuses the pair"
        return kind(fn)

    def demosaic_hq(self, dst_code, dst, src_code, src, params):
        p = ColorParamsRecord()
        if params.matrix is not None:
            p.color_matrix[:] = [float(v) for v in np.asarray(params.matrix, np.float64).reshape(9)]
            p.color_matrix_enabled = 1
        p.contrast, p.brightness, p.saturation, p.hue = params.contrast, params.brightness, params.saturation, params.hue
        p.gain_r, p.gain_g, p.gain_b = params.gains
        d, s = _buffer(dst_code, [dst]), _buffer(src_code, [src])
        self._fn(1, HqFn, d, s)(ctypes.byref(d), ctypes.byref(s), ctypes.byref(p))

    def demosaic_fast(self, dst_code, dst, src_code, src, matrix, smooth_green):
        p = FastParamsRecord()
        if matrix is not None:
            p.matrix[:] = [int(v) for v in np.asarray(matrix).reshape(9)]
            p.apply_matrix = 1
        p.smooth_green = int(smooth_green)
        d, s = _buffer(dst_code, [dst]), _buffer(src_code, [src])
        self._fn(2, FastFn, d, s)(d, s, ctypes.byref(p))

    def plane_filter(self, code, dst, src, sharpen, denoise):
        d, s = _buffer(code, [dst]), _buffer(code, [src])
        self._fn(3, FilterFn, d, s)(d, s, sharpen, denoise)

    def yuv_to_rgb(self, dst_code, dst, src_code, src):
        d, s = _buffer(dst_code, [dst]), _buffer(src_code, [src])
        self._fn(6, YuvFn, d, s)(d, s)


@pytest.fixture(scope="session")
def direct():
    return DirectModule(korvan.module().path)


@pytest.fixture
def rng():
    return np.random.default_rng(20)


@pytest.fixture(scope="session")
def cli():
    """korvan-filter of the same build, beside the module the package loads."""
    import os

    path = os.path.join(os.path.dirname(korvan.module().path), "korvan-filter")
    if not os.access(path, os.X_OK):
        pytest.skip("korvan-filter is not built (KORVAN_BUILD_TOOLS=OFF)")
    return path
