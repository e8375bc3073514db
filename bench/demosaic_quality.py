#!/usr/bin/python3
"""Colour PSNR of the module's demosaics beside OpenCV's on photographs.

Each photograph is sampled into an 8-bit "RGGB" mosaic and demosaiced by the
module's fast (slot 2) and high-quality (slot 1, neutral colour settings)
demosaics and by OpenCV's bilinear, edge-aware and VNG conversions; PSNR is
taken over all three channels against the photograph, a 2-pixel border left
out.

  bench/demosaic_quality.py [build/korvan_img_filter_dll_avx1.so] [PHOTO ...]

Without photographs it uses the public-domain and CC0 ones that
scikit-image ships (astronaut, chelsea, coffee, rocket). Needs numpy,
OpenCV's Python module and scikit-image (python3-numpy, python3-opencv,
python3-skimage).
"""
import ctypes as C
import os
import sys

import cv2
import numpy as np


def fourcc(code):
    return int.from_bytes(code.encode('ascii'), 'little')


class ImgType(C.Structure):
    _fields_ = [('fourcc', C.c_uint32), ('width', C.c_int32), ('height', C.c_int32), ('size_bytes', C.c_uint32)]


class ImgPlane(C.Structure):
    _fields_ = [('data', C.c_void_p), ('pitch', C.c_int32)]


class ImgBuffer(C.Structure):
    _fields_ = [('type', ImgType), ('flags', C.c_uint32), ('planes', ImgPlane * 4)]


class ColorParams(C.Structure):
    _fields_ = [('color_matrix', C.c_float * 9), ('color_matrix_enabled', C.c_uint8), ('reserved', C.c_uint8 * 3),
                ('contrast', C.c_float), ('brightness', C.c_float), ('saturation', C.c_float), ('hue', C.c_float),
                ('gain_r', C.c_float), ('gain_g', C.c_float), ('gain_b', C.c_float)]


class FastParams(C.Structure):
    _fields_ = [('matrix', C.c_int16 * 9), ('apply_matrix', C.c_uint8), ('smooth_green', C.c_uint8)]


SELECTOR = C.CFUNCTYPE(C.c_void_p, ImgType, ImgType)


class Module:
    """The module reached through its single export, as a host does."""

    def __init__(self, path):
        self.lib = C.CDLL(os.path.abspath(path))
        export = self.lib.korvan_img_filter_get_function_address
        export.restype = C.c_void_p
        export.argtypes = [C.c_char_p]
        get_list = C.CFUNCTYPE(C.c_void_p, C.c_void_p)(export(b'get_func_list'))
        self.words = (C.c_void_p * 15)()
        get_list(C.addressof(self.words))

    def select(self, slot, dst, src):
        return SELECTOR(self.words[slot])(dst, src)

    def demosaic(self, slot, mosaic, pattern):
        h, w = mosaic.shape
        out = np.zeros((h, w, 3), np.uint8)
        src_t, dst_t = ImgType(fourcc(pattern), w, h, 0), ImgType(fourcc('BGR3'), w, h, 0)
        fn = self.select(slot, dst_t, src_t)
        if not fn:
            raise SystemExit(f'slot {slot} does not take {pattern} {w}x{h}')
        src = ImgBuffer(src_t, 0)
        src.planes[0] = ImgPlane(mosaic.ctypes.data, mosaic.strides[0])
        dst = ImgBuffer(dst_t, 0)
        dst.planes[0] = ImgPlane(out.ctypes.data, out.strides[0])
        if slot == 1:
            params = ColorParams(saturation=1.0, gain_r=1.0, gain_g=1.0, gain_b=1.0)
            C.CFUNCTYPE(None, C.POINTER(ImgBuffer), C.POINTER(ImgBuffer), C.POINTER(ColorParams))(fn)(
                C.byref(dst), C.byref(src), C.byref(params))
        else:
            C.CFUNCTYPE(None, ImgBuffer, ImgBuffer, C.POINTER(FastParams))(fn)(dst, src, C.byref(FastParams()))
        return out


def mosaic_rggb(bgr):
    """R G / G B sampling of a B, G, R image."""
    h, w = bgr.shape[0] & ~1, bgr.shape[1] & ~1
    bgr = bgr[:h, :w]
    m = np.empty((h, w), np.uint8)
    m[0::2, 0::2] = bgr[0::2, 0::2, 2]
    m[0::2, 1::2] = bgr[0::2, 1::2, 1]
    m[1::2, 0::2] = bgr[1::2, 0::2, 1]
    m[1::2, 1::2] = bgr[1::2, 1::2, 0]
    return bgr, m


def psnr(a, b, border=2):
    a = a[border:-border, border:-border].astype(np.float64)
    b = b[border:-border, border:-border].astype(np.float64)
    mse = np.mean((a - b) ** 2)
    return 10 * np.log10(255.0 ** 2 / mse)


def opencv_family(ref, m):
    """OpenCV names Bayer orders by another corner of the pattern: take the
    code family whose bilinear result fits an R G / G B mosaic."""
    families = [(cv2.COLOR_BayerBG2BGR, cv2.COLOR_BayerBG2BGR_EA, cv2.COLOR_BayerBG2BGR_VNG),
                (cv2.COLOR_BayerGB2BGR, cv2.COLOR_BayerGB2BGR_EA, cv2.COLOR_BayerGB2BGR_VNG),
                (cv2.COLOR_BayerRG2BGR, cv2.COLOR_BayerRG2BGR_EA, cv2.COLOR_BayerRG2BGR_VNG),
                (cv2.COLOR_BayerGR2BGR, cv2.COLOR_BayerGR2BGR_EA, cv2.COLOR_BayerGR2BGR_VNG)]
    return max(families, key=lambda f: psnr(ref, cv2.cvtColor(m, f[0])))


def vng_aligned(ref, vng):
    """Some OpenCV releases (Debian's 4.6 among them) place the VNG result
    two rows too high; move it back down when that fits the photograph."""
    shifted = np.empty_like(vng)
    shifted[2:] = vng[:-2]
    shifted[:2] = vng[:2]
    return shifted if psnr(ref, shifted, 4) > psnr(ref, vng, 4) else vng


def main(argv):
    module_path = argv[1] if len(argv) > 1 else 'build/korvan_img_filter_dll_avx1.so'
    photos = argv[2:]
    if not photos:
        import skimage.data
        folder = os.path.dirname(skimage.data.__file__)
        photos = [os.path.join(folder, n) for n in ('astronaut.png', 'chelsea.png', 'coffee.png', 'rocket.jpg')]
    module = Module(module_path)
    columns = ['OpenCV bilinear', 'OpenCV EA', 'OpenCV VNG', 'fast (slot 2)', 'high quality (slot 1)']
    print('| Photograph | ' + ' | '.join(columns) + ' |')
    print('|---' * (len(columns) + 1) + '|')
    totals = np.zeros(len(columns))
    for path in photos:
        img = cv2.imread(path, cv2.IMREAD_COLOR)
        if img is None:
            raise SystemExit(f'cannot read {path}')
        ref, m = mosaic_rggb(img)
        bilinear, ea, vng = opencv_family(ref, m)
        results = [cv2.cvtColor(m, bilinear), cv2.cvtColor(m, ea), vng_aligned(ref, cv2.cvtColor(m, vng)),
                   module.demosaic(2, m, 'RGGB'), module.demosaic(1, m, 'RGGB')]
        values = [psnr(ref, r) for r in results]
        totals += values
        name = os.path.basename(path)
        print(f'| {name} ({ref.shape[1]}x{ref.shape[0]}) | ' + ' | '.join(f'{v:.2f}' for v in values) + ' |')
    print('| mean | ' + ' | '.join(f'{v / len(photos):.2f}' for v in totals) + ' |')


if __name__ == '__main__':
    main(sys.argv)
