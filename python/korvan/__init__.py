"""korvan: the korvan image filters on numpy arrays.

Every call runs the filter module's own transforms, byte for byte, cut into
stripes on all the CPUs the process may use (``threads=`` per call), with
the interpreter lock released while the frame is converted.

Arrays follow numpy's, scikit-image's and Pillow's conventions: a Bayer
mosaic or a plane is an ``(H, W)`` array, packed colour an ``(H, W, C)``
array red first (``"rgb"``, ``"rgba"``; ``"bgr"``, ``"bgra"`` give OpenCV's
order), planar YUV a ``(3, H, W)`` array (planes Y, U, V) or three
``(H, W)`` arrays. Samples are ``uint8`` or ``uint16``. Inputs may be any
array-like (``numpy.asarray`` takes them); arrays with any row stride
(crops, slices, flipped views) are used in place; their columns must be
contiguous (``strides[-1]`` equal to the sample or pixel size). An ``out=``
array of the expected shape and dtype receives the result instead of a new
array.

Names (colour orders, layouts, formats, choices) are taken in any case;
counts and sizes only as integers.

Functions:
    demosaic        high-quality demosaic with colour controls (ColorParams)
    demosaic_fast   fast demosaic, optional 3x3 matrix and green smoothing
    plane_filter    noise reduction and sharpening of a plane or planar YUV
    yuv_to_rgb      planar YUV to packed RGB
    unpack          raw sensor frames (8/16-bit, CSI-2 packed 10/12) to a mosaic
    imread          a camera raw file as a RawFile: mosaic, levels, colour data
    develop         a camera raw file (DNG, makers' formats) to an sRGB picture
    raw_info        what a raw file's header says (camera, size, colour data, exposure)
    write_picture   an array as a PNG, TIFF, JPEG or raw file, never a partial one
    use_module      load another build of the filter module

Errors: ``TypeError`` and ``ValueError`` for arguments, each message starting
with the function's name (``korvan.demosaic: ...``); ``KorvanError`` (a
``RuntimeError``) for a module that cannot be loaded or run, and for files
that cannot be read or written; ``OSError`` subclasses (FileNotFoundError,
PermissionError, IsADirectoryError) for inputs that cannot be opened.
A damaged raw file read anyway (``accept_damaged=True``) gives a
``DamagedFileWarning``.
"""

from __future__ import annotations

import math
import os
import re
import threading
import warnings
from dataclasses import dataclass
from typing import Literal, Optional, Sequence, Tuple, TypedDict, Union, overload

import numpy as np

from . import _core, _paths
from ._version import __version__
from ._core import KorvanError, Module

__all__ = [
    "__version__",
    "ColorParams",
    "DamagedFileWarning",
    "KorvanError",
    "Module",
    "RawFile",
    "RawInfo",
    "demosaic",
    "demosaic_fast",
    "develop",
    "fourcc",
    "imread",
    "module",
    "plane_filter",
    "raw_info",
    "unpack",
    "use_module",
    "write_picture",
    "yuv_to_rgb",
]

Planes = Union[np.ndarray, Tuple[np.ndarray, np.ndarray, np.ndarray]]
PackedOrder = Literal["rgb", "bgr", "rgba", "bgra", "RGB", "BGR", "RGBA", "BGRA"]


class DamagedFileWarning(UserWarning):
    """A raw file whose data the decoder reports damaged or cut short was
    read anyway, as accept_damaged=True asks: parts of the picture may be
    wrong."""


def _warn_of_damage(note: str, where: str, stacklevel: int) -> None:
    if note:
        warnings.warn(f"{where}: {note}", DamagedFileWarning, stacklevel=stacklevel + 1)


def fourcc(code: str) -> int:
    """The FourCC of a four-character code as the module compares it
    (little-endian: the first character is the lowest byte)."""
    if not isinstance(code, str) or len(code) != 4:
        raise ValueError(f"korvan.fourcc: a FourCC has four characters, got {code!r}")
    return int.from_bytes(code.encode("latin-1"), "little")


# ---- The module ------------------------------------------------------------

_module_lock = threading.Lock()
_module: Optional[Module] = None


def module() -> Module:
    """The filter module the calls use, loaded on first use, unless
    use_module() chose another: the file the environment variable
    KORVAN_MODULE names, else the module of the build or installation this
    package belongs to; the fastest variant the processor runs (the
    environment variable KORVAN_VARIANT, avx1, avx2 or avx512, forces
    one)."""
    global _module
    m = _module
    if m is None:
        with _module_lock:
            if _module is None:
                # KORVAN_VARIANT is a name like any other: any case.
                variant = os.environ.get("KORVAN_VARIANT", "").lower()
                _module = Module.found("", _paths.INSTALLED_DIR, _paths.BUILD_TREE_DIR, variant)
            m = _module
    return m


def use_module(path: Union[str, os.PathLike]) -> Module:
    """Loads the filter module at ``path`` and makes it the one every later
    call uses. Raises KorvanError when the file is not a loadable module or
    is a variant this processor cannot run."""
    global _module
    m = Module(_path_text(path, "path", "korvan.use_module"))
    with _module_lock:
        _module = m
    return m


# ---- Argument checks ---------------------------------------------------------

_SAMPLES = (np.dtype(np.uint8), np.dtype(np.uint16))
_INT32 = 2**31 - 1


def _path_text(path, what: str, where: str) -> str:
    """A path (str, bytes or os.PathLike) as a str; a NUL inside is refused,
    as open() refuses it, instead of cutting the path there."""
    try:
        text = os.fsdecode(os.fspath(path))
    except TypeError:
        raise TypeError(f"{where}: {what} must be a path (str or os.PathLike), got {type(path).__name__}") from None
    if "\0" in text:
        raise ValueError(f"{where}: {what} {text!r} contains a NUL character")
    return text


def _name(value, what: str, choices, where: str) -> str:
    """A name out of choices, in any case; given back in lower case."""
    if isinstance(value, str) and value.lower() in choices:
        return value.lower()
    if not isinstance(value, str):
        raise TypeError(f"{where}: {what} must be a str, one of {', '.join(map(repr, choices))}, "
                        f"got {type(value).__name__}")
    raise ValueError(f"{where}: {what} must be one of {', '.join(map(repr, choices))} (any case), got {value!r}")


def _integer(value, what: str, where: str, low: int = -(2**31), high: int = _INT32) -> int:
    """An int (or numpy integer, not a bool) from low to high."""
    if isinstance(value, bool) or not isinstance(value, (int, np.integer)):
        raise TypeError(f"{where}: {what} must be an int, got {type(value).__name__}")
    if not low <= int(value) <= high:
        raise ValueError(f"{where}: {what} must be {low} to {high}, got {value}")
    return int(value)


def _real(value, what: str, where: str, low: float = -math.inf, high: float = math.inf) -> float:
    """A finite number (int or float, not a bool or a str) from low to high."""
    if isinstance(value, bool) or not isinstance(value, (int, float, np.integer, np.floating)):
        raise TypeError(f"{where}: {what} must be a number, got {type(value).__name__}")
    v = float(value)
    if not (math.isfinite(v) and low <= v <= high):
        bounds = ("a finite number" if low == -math.inf and high == math.inf else
                  f"from {low:g}" if high == math.inf else f"from {low:g} to {high:g}")
        raise ValueError(f"{where}: {what} must be {bounds}, got {value!r}")
    return v


def _array(a, what: str, where: str) -> np.ndarray:
    """An input as an array: numpy arrays as they are, other array-likes
    (lists, memoryviews, objects with __array__) through numpy.asarray."""
    if isinstance(a, np.ndarray):
        return a
    try:
        arr = np.asarray(a)
    except (TypeError, ValueError) as e:
        raise TypeError(f"{where}: {what} must be an array, got {type(a).__name__} ({e})") from None
    if arr.dtype == object:
        raise TypeError(f"{where}: {what} must be an array of samples, got {type(a).__name__}")
    return arr


def _sample_dtype(a: np.ndarray, what: str, where: str, allowed=_SAMPLES) -> np.dtype:
    if a.dtype not in allowed:
        names = " or ".join(str(d) for d in allowed)
        raise TypeError(f"{where}: {what} must hold {names} samples, got {a.dtype.str} ({a.dtype})")
    return a.dtype


def _check_columns(a: np.ndarray, what: str, where: str, packed: bool = False) -> None:
    """Samples of a row contiguous (and the channels of a pixel, for packed
    colour), every stride a whole number of samples, sizes the module's
    32-bit fields hold: rows and planes may lie at any distance, so crops,
    slices and flipped views work in place."""
    shape, strides, item = a.shape, a.strides, a.itemsize
    for n in shape:
        if n > _INT32:
            raise ValueError(f"{where}: {what} has shape {shape}: the module takes at most {_INT32} rows and columns")
    if a.size == 0:  # nothing is read or written, whatever numpy says of the strides
        return
    for axis, want in ((a.ndim - 1, item), (a.ndim - 2, item * shape[-1])) if packed else ((a.ndim - 1, item),):
        if shape[axis] > 1 and strides[axis] != want:
            raise ValueError(
                f"{where}: {what} needs contiguous {'pixels' if axis == a.ndim - 2 else 'columns'} "
                f"(strides[{axis}] == {want}), got strides {strides}; numpy.ascontiguousarray copies it"
            )
    for s in strides:
        if s % item:
            raise ValueError(f"{where}: {what} has strides {strides}, not whole {item}-byte samples")


def _planar_input(planes, what: str, where: str):
    """Three planes of equal shape and dtype: a (3, H, W) array or a
    sequence of three (H, W) arrays. Returns (planes, (H, W), dtype)."""
    if isinstance(planes, (tuple, list)) and len(planes) == 3:
        arrays = [_array(p, f"{what}[{k}]", where) for k, p in enumerate(planes)]
        if not all(p.ndim == 2 for p in arrays):
            planes = _array(planes, what, where)
    else:
        planes = _array(planes, what, where)
    if isinstance(planes, np.ndarray):
        _sample_dtype(planes, what, where)
        if planes.ndim != 3 or planes.shape[0] != 3:
            raise ValueError(f"{where}: {what} must be a (3, H, W) array or three (H, W) arrays, got shape {planes.shape}")
        _check_columns(planes, what, where)
        h, w = planes.shape[1:]
        return [(planes, k * planes.strides[0], planes.strides[1]) for k in range(3)], (h, w), planes.dtype
    dtype = _sample_dtype(arrays[0], f"{what}[0]", where)
    for k, p in enumerate(arrays):
        if p.dtype != dtype:
            raise TypeError(f"{where}: the planes of {what} must share one dtype, got {[str(q.dtype) for q in arrays]}")
        if p.shape != arrays[0].shape:
            raise ValueError(f"{where}: the planes of {what} must be (H, W) arrays of one shape, got {[q.shape for q in arrays]}")
        _check_columns(p, f"{what}[{k}]", where)
    return [(p, 0, p.strides[0]) for p in arrays], arrays[0].shape, dtype


def _check_out(out, shape, dtype, where: str, packed: bool = False) -> np.ndarray:
    if not isinstance(out, np.ndarray):
        raise TypeError(f"{where}: out must be a numpy array, got {type(out).__name__}")
    if out.dtype != dtype:
        raise TypeError(f"{where}: out must be a {dtype} array, got {out.dtype}")
    if out.shape != tuple(shape):
        raise ValueError(f"{where}: out must have shape {tuple(shape)}, got {out.shape}")
    if not out.flags.writeable:
        raise ValueError(f"{where}: out is read-only")
    _check_columns(out, "out", where, packed)
    # Rows that overlap (a stride under a row's bytes, 0 included) would
    # take the samples of several rows: refused, as for the planes.
    rows = out.ndim - (2 if packed else 1) - 1
    row_bytes = out.itemsize * math.prod(out.shape[rows + 1:])
    if out.size and out.shape[rows] > 1 and abs(out.strides[rows]) < row_bytes:
        raise ValueError(f"{where}: the rows of out overlap: a row stride of {out.strides[rows]} bytes, "
                         f"under the {row_bytes} bytes of a row")
    return out


def _planar_out(out, shape, dtype, where: str):
    """The three output planes: a (3, H, W) array or three (H, W) arrays,
    or a new (3, H, W) array when out is None. Returns (result, planes)."""
    h, w = shape
    if out is None:
        out = np.empty((3, h, w), dtype)
    if isinstance(out, np.ndarray):
        _check_out(out, (3, h, w), dtype, where)
        return out, [(out, k * out.strides[0], out.strides[1]) for k in range(3)]
    if not isinstance(out, (tuple, list)) or len(out) != 3:
        raise TypeError(f"{where}: out must be a (3, H, W) array or three (H, W) arrays")
    arrays = [_check_out(p, (h, w), dtype, where) for p in out]
    return out, [(p, 0, p.strides[0]) for p in arrays]


def _threads(threads, where: str):
    if threads is None:
        return None
    if isinstance(threads, bool) or not isinstance(threads, (int, np.integer)):
        raise TypeError(f"{where}: threads must be an int or None, got {type(threads).__name__}")
    if not 1 <= int(threads) <= 1024:
        raise ValueError(f"{where}: threads must be 1 to 1024 (or None for every CPU the process may use), got {threads}")
    return int(threads)


def _refused(e: ValueError, where: str, rule: str) -> ValueError:
    text = str(e)
    if text.startswith("the module does not convert"):
        text += f" ({rule})"
    return ValueError(f"{where}: {text}")


# ---- Colour orders -------------------------------------------------------------

# Colour order by name: the FourCC of each depth, as the format registry
# gives them.
_BAYER_NAMES = {name: (code8, code16) for name, code8, code16 in _core.bayer_orders}
_BAYER_FOURCCS = {code: (depth, _core.fourcc_text(code)) for pair in _BAYER_NAMES.values()
                  for depth, code in zip((8, 16), pair)}


def _bayer_fourcc(pattern, depth: int, where: str) -> int:
    """The FourCC of a colour order given by name ("rggb") or by a FourCC of
    either depth (a string such as "BA81" or its integer), in any case."""
    if isinstance(pattern, str) and pattern.lower() in _BAYER_NAMES:
        return _BAYER_NAMES[pattern.lower()][depth == 16]
    code = pattern
    if isinstance(pattern, str) and len(pattern) == 4:
        code = fourcc(pattern.upper())
    if isinstance(code, (int, np.integer)) and not isinstance(code, bool) and int(code) in _BAYER_FOURCCS:
        code_depth, text = _BAYER_FOURCCS[int(code)]
        if code_depth != depth:
            raise ValueError(f"{where}: {text!r} is a {code_depth}-bit colour order, the mosaic holds {depth}-bit samples")
        return int(code)
    raise ValueError(
        f"{where}: unknown colour order {pattern!r}: expected 'rggb', 'bggr', 'grbg', 'gbrg' or a Bayer FourCC "
        f"({', '.join(sorted(c for _, c in _BAYER_FOURCCS.values()))})"
    )


# Packed orders: channels, the module's FourCC at each output depth, and
# the pass after the module (0 none, 1 red and blue exchanged, 2 the
# fourth channel dropped, 3 both).
_ORDERS = ("rgb", "bgr", "rgba", "bgra")


_BGR3, _BGR4, _RGB6 = fourcc("BGR3"), fourcc("BGR4"), fourcc("RGB6")
# 8-bit Bayer orders with red and blue sites exchanged.
_RED_BLUE_EXCHANGED = {fourcc(a): fourcc(b) for a, b in
                       (("RGGB", "BA81"), ("BA81", "RGGB"), ("GRBG", "GBRG"), ("GBRG", "GRBG"))}
_YU8P, _YUGP, _Y800, _Y16 = fourcc("YU8p"), fourcc("YUGp"), fourcc("Y800"), fourcc("Y16 ")


def _packed(order, depth: int, where: str, choices=_ORDERS):
    order = _name(order, "order", choices, where)
    channels = len(order)
    red_first = order[0] == "r"
    if depth == 8:
        return channels, _BGR3 if channels == 3 else _BGR4, int(red_first)
    return channels, _RGB6, (2 if channels == 3 else 0) + int(red_first)


def _frame(src, what: str, where: str, allowed=_SAMPLES):
    src = _array(src, what, where)
    _sample_dtype(src, what, where, allowed)
    if src.ndim != 2:
        raise ValueError(f"{where}: {what} must be a 2-D (H, W) array, got shape {src.shape}")
    _check_columns(src, what, where)
    return src


def _packed_out(out, src, h, w, channels, dtype, post, where, in_out=True):
    if out is None:
        return np.empty((h, w, channels), dtype)
    out = _check_out(out, (h, w, channels), dtype, where, packed=True)
    # Orders the module does not write itself, but for 8-bit red first where
    # in_out (the module writes into out= itself, checked there), reach out=
    # from the host's scratch rows stripe by stripe, while the module still
    # reads the input's later rows.
    written_in_out = in_out and channels == 3 and dtype == np.uint8
    if post and not written_in_out and any(np.may_share_memory(out, s) for s in src):
        raise ValueError(f"{where}: out must not share memory with the input: it would overlap rows still to be read")
    return out


# ---- Transforms -----------------------------------------------------------------


@dataclass(frozen=True)
class ColorParams:
    """Colour controls of the high-quality demosaic; the defaults leave the
    colours as the camera recorded them. Every value must be finite; a
    value outside its range raises ValueError naming the field.

    matrix:     3x3 colour matrix (rows give output R, G, B from camera R, G, B),
                or None for none
    gains:      gains of the red, green and blue rows (of the matrix, when
                given), from 0
    contrast:   -2..2 (clamped beyond), pivoting about half of full scale; 0 = unchanged
    brightness: -1..1 (clamped beyond), in units of full scale; 0 = unchanged
    saturation: chroma gain; 1 = unchanged, 0 = grey, negative inverts chroma
    hue:        chroma mixing angle in half-turns; 0 = unchanged
    """

    matrix: Optional[Sequence[Sequence[float]]] = None
    gains: Tuple[float, float, float] = (1.0, 1.0, 1.0)
    contrast: float = 0.0
    brightness: float = 0.0
    saturation: float = 1.0
    hue: float = 0.0

    def __post_init__(self):
        where = "korvan.ColorParams"
        for name in ("contrast", "brightness", "saturation", "hue"):
            _real(getattr(self, name), name, where)
        gains = _array(self.gains, "gains", where)
        if gains.shape != (3,) or gains.dtype.kind not in "iuf":
            raise ValueError(f"{where}: gains must be three numbers (red, green, blue), got {self.gains!r}")
        for colour, g in zip(("red", "green", "blue"), gains.tolist()):
            _real(g, f"the {colour} gain", where, 0.0)
        if self.matrix is not None:
            m = _array(self.matrix, "matrix", where)
            if m.shape != (3, 3) or m.dtype.kind not in "iuf":
                raise ValueError(f"{where}: matrix must be 3x3 numbers, got shape {m.shape}")
            for k, v in enumerate(m.reshape(9).tolist()):
                _real(v, f"matrix[{k // 3}][{k % 3}]", where)

    def _matrix9(self):
        if self.matrix is None:
            return None
        return [float(v) for v in np.asarray(self.matrix, dtype=np.float64).reshape(9)]


_NEUTRAL = ColorParams()


@overload
def demosaic(raw, pattern: Union[str, int], *, order: PackedOrder = ..., params: ColorParams = ...,
             out: Optional[np.ndarray] = ..., threads: Optional[int] = ...) -> np.ndarray: ...
@overload
def demosaic(raw, pattern: Union[str, int], *, order: Literal["yuv", "YUV"], params: ColorParams = ...,
             out: Optional[Planes] = ..., threads: Optional[int] = ...) -> Planes: ...


def demosaic(raw, pattern, *, order="rgb", params=_NEUTRAL, out=None, threads=None):
    """High-quality 5x5 demosaic of a Bayer mosaic with the colour pipeline.

    raw:     (H, W) uint8 or uint16 mosaic; H and W even, at least 6x4
    pattern: colour order of rows 0 and 1: "rggb", "bggr", "grbg", "gbrg"
             or a Bayer FourCC ("RGGB", "BA81", "RG16", ...), any case
    order:   "rgb" (default), "bgr" (OpenCV's), "rgba", "bgra": an
             (H, W, C) array of the mosaic's dtype; "yuv": planar YUV, a
             (3, H, W) array
    params:  ColorParams (colour matrix, gains, contrast, brightness,
             saturation, hue)
    out:     array to write into (for "yuv" a (3, H, W) array or three
             (H, W) arrays), returned
    threads: threads to run on; None: every CPU the process may use

    The fourth channel of "rgba"/"bgra" is 255 (65535 at 16 bits).
    """
    where = "korvan.demosaic"
    raw = _frame(raw, "raw", where)
    depth = 8 * raw.itemsize
    src_code = _bayer_fourcc(pattern, depth, where)
    if not isinstance(params, ColorParams):
        raise TypeError(f"{where}: params must be a korvan.ColorParams, got {type(params).__name__}")
    h, w = raw.shape
    if isinstance(order, str) and order.lower() == "yuv":
        result, dst_planes = _planar_out(out, (h, w), raw.dtype, where)
        dst_code, post = _YU8P if depth == 8 else _YUGP, 0
    else:
        channels, dst_code, post = _packed(order, depth, where, _ORDERS + ("yuv",))
        result = _packed_out(out, [raw], h, w, channels, raw.dtype, post, where)
        dst_planes = [(result, 0, result.strides[0])]
    threads = _threads(threads, where)
    try:
        _core.demosaic_hq(
            module(), threads, dst_code, dst_planes, src_code, [(raw, 0, raw.strides[0])], w, h,
            params._matrix9(), float(params.contrast), float(params.brightness), float(params.saturation),
            float(params.hue), [float(g) for g in params.gains], post,
        )
    except ValueError as e:
        raise _refused(e, where, "it takes even sizes from 6x4") from None
    return result


def demosaic_fast(
    raw,
    pattern: Union[str, int],
    *,
    order: PackedOrder = "rgb",
    matrix: Optional[Sequence[Sequence[int]]] = None,
    smooth_green: bool = False,
    out: Optional[np.ndarray] = None,
    threads: Optional[int] = None,
) -> np.ndarray:
    """Fast 3-row demosaic of an 8-bit Bayer mosaic to 8-bit colour.

    raw:          (H, W) uint8 mosaic, at least 18x2 (any parity)
    pattern:      colour order: "rggb", "bggr", "grbg", "gbrg" or an 8-bit
                  Bayer FourCC ("RGGB", "BA81", "GRBG", "GBRG"), any case
    order:        "rgb" (default), "bgr" (OpenCV's), "rgba", "bgra"
    matrix:       3x3 int16 matrix, 64 = 1.0, rows give output R, G, B;
                  None for none
    smooth_green: smooth green samples in flat areas
    out:          (H, W, C) uint8 array to write into, returned
    threads:      threads to run on; None: every CPU the process may use
    """
    where = "korvan.demosaic_fast"
    raw = _frame(raw, "raw", where, (np.dtype(np.uint8),))
    src_code = _bayer_fourcc(pattern, 8, where)
    m9 = None
    if matrix is not None:
        m = _array(matrix, "matrix", where)
        if m.shape != (3, 3):
            raise ValueError(f"{where}: matrix must be 3x3, got shape {m.shape}")
        if m.dtype.kind not in "iu":
            raise TypeError(f"{where}: matrix entries must be integers (64 = 1.0), got {m.dtype}")
        if m.min() < -32768 or m.max() > 32767:
            raise ValueError(f"{where}: matrix entries must fit int16 (-32768..32767)")
        m9 = [int(v) for v in m.reshape(9)]
    h, w = raw.shape
    channels, dst_code, post = _packed(order, 8, where)
    if post and m9 is None:
        # Red first without a pass after the module: the fast demosaic
        # treats red and blue sites alike, so the mosaic read with red and
        # blue sites exchanged gives, in the module's B, G, R, this
        # mosaic's R, G, B, byte for byte, at the module's own speed.
        src_code, post = _RED_BLUE_EXCHANGED[src_code], 0
    elif post:
        # With a matrix: its rows give the output channels one each, so its
        # rows in reverse order make the module write red where it writes
        # blue, byte for byte, at the cost of the matrix alone.
        m9, post = m9[6:] + m9[3:6] + m9[:3], 0
    result = _packed_out(out, [raw], h, w, channels, raw.dtype, post, where)
    threads = _threads(threads, where)
    try:
        _core.demosaic_fast(
            module(), threads, dst_code, [(result, 0, result.strides[0])], src_code,
            [(raw, 0, raw.strides[0])], w, h, m9, bool(smooth_green), post,
        )
    except ValueError as e:
        raise _refused(e, where, "it takes sizes from 18x2") from None
    return result


@overload
def plane_filter(planes: Tuple[np.ndarray, np.ndarray, np.ndarray], *, sharpen: int = ..., denoise: int = ...,
                 out: Optional[Planes] = ..., threads: Optional[int] = ...
                 ) -> Tuple[np.ndarray, np.ndarray, np.ndarray]: ...
@overload
def plane_filter(planes: np.ndarray, *, sharpen: int = ..., denoise: int = ..., out: Optional[np.ndarray] = ...,
                 threads: Optional[int] = ...) -> np.ndarray: ...


def plane_filter(planes, *, sharpen=0, denoise=0, out=None, threads=None):
    """Noise reduction and sharpening of a grey plane or a planar YUV frame.

    planes:  (H, W) grey plane, or planar YUV: a (3, H, W) array or three
             (H, W) arrays; uint8 (width at least 32) or uint16 (at least 8)
    sharpen: 0 (none) .. 14; any other value acts as 0
    denoise: 0 (none) .. 25, clamped; nonzero also mean-filters the chroma
    out:     array(s) of the same shape and dtype to write into, returned;
             never the input itself
    threads: threads to run on; None: every CPU the process may use

    Returns an array of the input's form: a new (H, W) or (3, H, W) array,
    or a tuple of three arrays for three input arrays.
    """
    where = "korvan.plane_filter"
    sharpen = _integer(sharpen, "sharpen", where)
    denoise = _integer(denoise, "denoise", where)
    three = isinstance(planes, (tuple, list)) and len(planes) == 3 and all(np.ndim(p) == 2 for p in planes)
    if not three:
        planes = _array(planes, "planes", where)
    if not three and planes.ndim == 2:
        src = _frame(planes, "planes", where)
        h, w = src.shape
        code = _Y800 if src.itemsize == 1 else _Y16
        result = np.empty(src.shape, src.dtype) if out is None else _check_out(out, src.shape, src.dtype, where)
        src_planes, dst_planes = [(src, 0, src.strides[0])], [(result, 0, result.strides[0])]
    else:
        src_planes, (h, w), dtype = _planar_input(planes, "planes", where)
        code = _YU8P if dtype == np.uint8 else _YUGP
        if out is None and three:
            block = np.empty((3, h, w), dtype)
            out = (block[0], block[1], block[2])
        result, dst_planes = _planar_out(out, (h, w), dtype, where)
    threads = _threads(threads, where)
    try:
        _core.plane_filter(module(), threads, code, dst_planes, src_planes, w, h, sharpen, denoise)
    except ValueError as e:
        raise _refused(e, where, "it takes uint16 planes from width 8 and uint8 planes from width 32") from None
    return result


def yuv_to_rgb(
    yuv: Planes,
    *,
    order: PackedOrder = "rgb",
    depth: Optional[int] = None,
    out: Optional[np.ndarray] = None,
    threads: Optional[int] = None,
) -> np.ndarray:
    """Planar YUV (full range, chroma centred) to packed colour.

    yuv:     a (3, H, W) array or three (H, W) arrays, planes Y, U, V;
             uint8 (width at least 16) or uint16
    order:   "rgb" (default), "bgr" (OpenCV's), "rgba", "bgra"
    depth:   output bits, 8 or 16; None: that of the input. 16-bit input
             gives 8-bit output from the high byte of each result (its
             fourth channel then holds 0, as the module writes it)
    out:     (H, W, C) array to write into, returned
    threads: threads to run on; None: every CPU the process may use
    """
    where = "korvan.yuv_to_rgb"
    src_planes, (h, w), dtype = _planar_input(yuv, "yuv", where)
    src_depth = 8 * dtype.itemsize
    depth = src_depth if depth is None else _integer(depth, "depth", where)
    if depth not in (8, 16) or depth > src_depth:
        raise ValueError(f"{where}: depth must be 8 or 16 (16 only for uint16 input), got {depth!r}")
    channels, dst_code, post = _packed(order, depth, where)
    out_dtype = np.dtype(np.uint8 if depth == 8 else np.uint16)
    # Every order but the module's own through scratch rows (_core's
    # yuv_to_rgb), 8-bit red first included.
    result = _packed_out(out, [p for p, _, _ in src_planes], h, w, channels, out_dtype, post, where, in_out=False)
    threads = _threads(threads, where)
    try:
        _core.yuv_to_rgb(
            module(), threads, dst_code, [(result, 0, result.strides[0])],
            _YU8P if src_depth == 8 else _YUGP, src_planes, w, h, post,
        )
    except ValueError as e:
        raise _refused(e, where, "it takes uint8 planes from width 16") from None
    return result


# ---- Raw sensor frames ------------------------------------------------------------

_RAW_LAYOUTS = dict(_core.raw_layouts)  # name: fixed bits (0: 10, 12, 14 or 16)


def unpack(
    buffer,
    layout: str,
    width: int,
    height: int,
    *,
    stride: Optional[int] = None,
    offset: int = 0,
    bits: Optional[int] = None,
    black: int = 0,
    white: Optional[int] = None,
) -> np.ndarray:
    """A raw sensor frame as the ``(H, W)`` mosaic the demosaics take.

    buffer: bytes, bytearray, memoryview, mmap or numpy array holding the frame
    layout: "u8" (a byte per sample), "u16le" / "u16be" (16-bit containers
            with ``bits`` significant low bits), "packed10" (four samples in
            five bytes, MIPI CSI-2 RAW10), "packed12" (two in three, RAW12);
            a packed row ends on a whole group
    stride: bytes from one row to the next (default: the row's own bytes)
    offset: bytes before the first row
    bits:   significant bits: 8 for u8, 10 / 12 for the packed layouts,
            10, 12, 14 or 16 (default) for u16le / u16be
    black, white: levels mapped to 0 and full scale (defaults 0 and
            2**bits - 1), saturating outside

    Returns uint8 samples for "u8", else uint16 samples of the full 16-bit
    range, as korvan-filter reads raw frames.
    """
    where = "korvan.unpack"
    layout = _name(layout, "layout", _RAW_LAYOUTS, where)
    width, height = _integer(width, "width", where, 1), _integer(height, "height", where, 1)
    fixed = _RAW_LAYOUTS[layout]
    if fixed:
        if bits is not None and bits != fixed:
            raise ValueError(f"{where}: {layout!r} holds {fixed}-bit samples, got bits={bits!r}")
        bits = fixed
    elif bits is None:
        bits = 16
    elif _integer(bits, "bits", where) not in (10, 12, 14, 16):
        raise ValueError(f"{where}: bits must be 10, 12, 14 or 16 for {layout!r}, got {bits!r}")
    top = (1 << bits) - 1
    white = top if white is None else _integer(white, "white", where)
    black = _integer(black, "black", where)
    if not 1 <= white <= top or not 0 <= black < white:
        raise ValueError(f"{where}: levels must satisfy 0 <= black < white <= {top}, got black={black}, white={white}")
    try:
        view = memoryview(buffer)
    except TypeError:
        raise TypeError(f"{where}: buffer must support the buffer protocol (bytes, bytearray, numpy array, ...), "
                        f"got {type(buffer).__name__}") from None
    if not view.c_contiguous:
        raise ValueError(f"{where}: buffer must be contiguous")
    row_bytes = _core.raw_row_bytes(layout, width)
    stride = row_bytes if stride is None else _integer(stride, "stride", where, high=2**62)
    offset = _integer(offset, "offset", where, 0, 2**62)
    if stride < row_bytes:
        raise ValueError(f"{where}: stride must be at least the {row_bytes} bytes of a {width}-sample {layout} row, got {stride}")
    need = offset + stride * (height - 1) + row_bytes
    if view.nbytes < need:
        raise ValueError(f"{where}: a {width}x{height} {layout} frame (stride {stride}, offset {offset}) needs "
                         f"{need} bytes, the buffer holds {view.nbytes}")
    return _core.unpack(view.cast("B") if view.ndim != 1 or view.format != "B" else view, layout, width, height,
                        stride, offset, bits, black, white)


# ---- Camera raw files and pictures ------------------------------------------------

# The camera library words some messages for korvan-filter's options; the
# package names its own keywords instead.
_KEYWORD_WORDS = [
    (re.compile(r' \("-" reads standard input\)'), ""),
    (re.compile(r"--accept-damaged"), "accept_damaged=True"),
    (re.compile(r"--force"), "force=True"),
    (re.compile(r"--max-memory MIB"), "max_memory="),
    (re.compile(r"--max-megapixels"), "max_megapixels="),
    (re.compile(r"--([a-z][a-z-]*)"), lambda m: m.group(1).replace("-", "_")),
]


def _in_keywords(text: str) -> str:
    for pattern, words in _KEYWORD_WORDS:
        text = pattern.sub(words, text)
    return text


def _reworded(e: Exception, where: str) -> Exception:
    """The camera library's error as the package words it."""
    return type(e)(f"{where}: {_in_keywords(str(e))}")


def _colour_setting(value, what: str, names, shape, where: str):
    if isinstance(value, str):
        return _name(value, what, names, where), None
    numbers = _array(value, what, where)
    if numbers.shape != shape or numbers.dtype.kind not in "iuf":
        raise ValueError(f"{where}: {what} must be {', '.join(map(repr, names))} or numbers of shape {shape}, "
                         f"got shape {numbers.shape}")
    return "given", [float(v) for v in numbers.reshape(-1)]


# A raw file holds at least a header and a directory of the tags that say
# how its samples lie: fewer bytes than this cannot be one.
_SHORTEST_RAW_FILE = 256


def _raw_source(source, where: str):
    """A raw file given as a path (str or os.PathLike), its bytes (any
    bytes-like object) or a binary file object (read whole): the path as a
    str, opened here first so that a file that cannot be opened raises
    FileNotFoundError, PermissionError or IsADirectoryError, or the bytes as
    a flat view. Bytes are always the file's content, never a path."""
    if isinstance(source, (str, os.PathLike)):
        path = _path_text(source, "source", where)
        with open(path, "rb"):
            pass
        return path
    if hasattr(source, "read") and not isinstance(source, (bytes, bytearray, memoryview)):
        source = source.read()
        if isinstance(source, str):
            raise TypeError(f"{where}: source is a text file; open it in binary mode ('rb')")
    try:
        view = memoryview(source)
    except TypeError:
        raise TypeError(f"{where}: source must be a path, the file's bytes or a binary file object, "
                        f"got {type(source).__name__}") from None
    if not view.c_contiguous:
        raise ValueError(f"{where}: source bytes must be contiguous")
    view = view.cast("B") if view.ndim != 1 or view.format != "B" else view
    if view.nbytes < _SHORTEST_RAW_FILE:
        raise KorvanError(f"{where}: {view.nbytes} bytes, too short for a raw file")
    return view


def _max_pixels(max_megapixels, where: str) -> int:
    return int(_real(max_megapixels, "max_megapixels", where, 1e-6, 1e9) * 1e6)


class RawInfo(TypedDict):
    """What raw_info() tells of a raw file."""

    make: str
    model: str
    camera: str
    width: int
    height: int
    fourcc: str
    raw_width: int
    raw_height: int
    top_margin: int
    left_margin: int
    visible_width: int
    visible_height: int
    orientation: int
    as_shot_gains: Tuple[float, float, float]
    daylight_gains: Optional[Tuple[float, float, float]]
    camera_to_srgb: list
    iso: float
    exposure_time: float
    f_number: float
    focal_length: float
    timestamp: int


def raw_info(source, *, max_megapixels: float = 1000) -> RawInfo:
    """What the header of a camera raw file (path, bytes or binary file
    object) says, without decoding its samples: make, model, camera; width,
    height and fourcc of the frame develop() works on (before it is turned);
    raw_width, raw_height of the whole sensor frame and the visible area in
    it (top_margin, left_margin, visible_width, visible_height);
    orientation (0 none, 3 half a turn, 5 and 6 quarter turns);
    as_shot_gains, daylight_gains (None when the file gives none),
    camera_to_srgb (3x3); iso, exposure_time (s), f_number, focal_length
    (mm), timestamp (s since 1970, 0 when not recorded). The dict can be
    handed to write_picture's shot= to record the shot in the picture file."""
    where = "korvan.raw_info"
    max_pixels = _max_pixels(max_megapixels, where)
    source = _raw_source(source, where)
    try:
        return _core.raw_info(source, max_pixels)
    except (ValueError, KorvanError) as e:
        raise _reworded(e, where) from None


# The camera library's table of develop settings, by keyword.
_DEVELOP_SETTINGS = {s["name"]: s for s in _core.develop_settings()}
_DEVELOP_CHOICES = {
    **{k: s["choices"] for k, s in _DEVELOP_SETTINGS.items() if s["choices"] and k != "depth"},
    "order": ("rgb", "bgr"),
}


def _develop_settings(where: str, wb="camera", exposure=0.0, highlights="clip", matrix="camera", contrast=0.0,
                      brightness=0.0, saturation=1.0, hue=0.0, half=False, crop=None, linear=False, depth=8,
                      pipeline="picture", wb_stage="mosaic", accept_damaged=False, max_memory=None, demosaic=None,
                      denoise=0, sharpen=0):
    """develop()'s keywords checked for their kinds (the camera library
    checks their ranges), as the settings of _core.develop."""
    wb_kind, gains = _colour_setting(wb, "wb", ("camera", "daylight", "auto", "none"), (3,), where)
    matrix_kind, m9 = _colour_setting(matrix, "matrix", ("camera", "none"), (3, 3), where)
    names = {k: _name(v, k, _DEVELOP_CHOICES[k], where)
             for k, v in (("highlights", highlights), ("pipeline", pipeline), ("wb_stage", wb_stage))}
    names["demosaic"] = None if demosaic is None else _name(demosaic, "demosaic", _DEVELOP_CHOICES["demosaic"], where)
    filters = {k: _integer(v, k, where, int(_DEVELOP_SETTINGS[k]["low"]), int(_DEVELOP_SETTINGS[k]["high"]))
               for k, v in (("denoise", denoise), ("sharpen", sharpen))}
    depth = _integer(depth, "depth", where)
    if depth not in (8, 16):
        raise ValueError(f"{where}: depth must be 8 or 16, got {depth!r}")
    if crop is None:
        crop = (0, 0, 0, 0)
    elif isinstance(crop, str) or not hasattr(crop, "__len__") or len(crop) != 4:
        raise TypeError(f"{where}: crop must be four ints (x, y, width, height), got {crop!r}")
    crop = [_integer(v, "crop", where) for v in crop]
    numbers = {k: _real(v, k, where) for k, v in (("exposure", exposure), ("contrast", contrast),
                                                 ("brightness", brightness), ("saturation", saturation),
                                                 ("hue", hue))}
    return dict(
        wb=wb_kind, gains=gains or [1.0, 1.0, 1.0], matrix=matrix_kind,
        camera_to_rgb=m9 or [1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, 1.0], linear=bool(linear), depth=depth,
        half=bool(half), crop=crop, accept_damaged=bool(accept_damaged),
        max_memory=0 if max_memory is None else _integer(max_memory, "max_memory", where, 1, 2**62),
        **names, **numbers, **filters,
    )


def develop(
    source,
    *,
    wb: Union[str, Sequence[float]] = "camera",
    exposure: float = 0.0,
    highlights: str = "clip",
    matrix: Union[str, Sequence[Sequence[float]]] = "camera",
    contrast: float = 0.0,
    brightness: float = 0.0,
    saturation: float = 1.0,
    hue: float = 0.0,
    half: bool = False,
    crop: Optional[Tuple[int, int, int, int]] = None,
    linear: bool = False,
    depth: int = 8,
    pipeline: str = "picture",
    wb_stage: str = "mosaic",
    demosaic: Optional[str] = None,
    denoise: int = 0,
    sharpen: int = 0,
    order: str = "rgb",
    threads: Optional[int] = None,
    max_megapixels: float = 1000,
    max_memory: Optional[int] = None,
    accept_damaged: bool = False,
) -> np.ndarray:
    """Develops a camera raw file (a DNG or a maker's raw file of a Bayer
    sensor, read with LibRaw) into an (H, W, 3) sRGB picture: the picture
    ``korvan-filter develop`` writes with the same options (its option
    names with underscores; ``korvan-filter develop --help`` tells more).

    source:     a path (str or os.PathLike), the file's bytes (bytes,
                bytearray, memoryview, mmap) or a binary file object
    wb:         white balance: "camera" (the file's as-shot balance),
                "daylight", "auto" (grey world), "none", or gains on red,
                green, blue (1/16 to 16)
    exposure:   -8 to 8 EV, a gain of 2**exposure in linear light
    highlights: "clip" (clipped areas stay neutral), "blend" or "rebuild"
                (clipped colours from the unclipped colours around them)
    matrix:     camera to sRGB: "camera" (from the file), "none", or 3x3
    contrast, brightness, saturation, hue: the colour controls
    half:       one pixel per 2x2 colour quad: half size, no interpolation
    crop:       (x, y, width, height) of the developed, turned picture
    linear:     leave out the sRGB transfer curve
    depth:      8 (uint8) or 16 (uint16)
    pipeline:   "picture" (the best picture) or "camera-stack" (the
                module's one-pass colour pipeline, as a camera stack runs it)
    wb_stage:   camera-stack only: "mosaic" or "demosaic"
    demosaic:   "lmmse" (directional LMMSE, the best picture) or "hq" (the
                module's 5x5 demosaic); None: lmmse, or the module's in the
                camera-stack pipeline
    denoise:    0 to 25, noise reduction by the module's plane filter on the
                developed picture (0: none)
    sharpen:    0 to 14, sharpening by the same filter (0: none)
    order:      "rgb" (as the picture file holds it) or "bgr" (OpenCV's)
    threads:    threads to run on; None: every CPU the process may use
    max_megapixels: larger files are refused before their samples are read
    max_memory: bytes the development may take (None: three quarters of
                the machine's memory); larger files are refused up front
    accept_damaged: develop a file the decoder reports damaged anyway,
                with a DamagedFileWarning

    The picture is turned as the file's orientation says. Files LibRaw
    cannot read, damaged files, and sensors that are not a 2x2 Bayer
    mosaic raise KorvanError; a file that cannot be opened
    FileNotFoundError or PermissionError; settings out of range ValueError.
    """
    where = "korvan.develop"
    settings = _develop_settings(where, wb=wb, exposure=exposure, highlights=highlights, matrix=matrix,
                                 contrast=contrast, brightness=brightness, saturation=saturation, hue=hue,
                                 half=half, crop=crop, linear=linear, depth=depth, pipeline=pipeline,
                                 wb_stage=wb_stage, accept_damaged=accept_damaged, max_memory=max_memory,
                                 demosaic=demosaic, denoise=denoise, sharpen=sharpen)
    order = _name(order, "order", _DEVELOP_CHOICES["order"], where)
    threads = _threads(threads, where)
    max_pixels = _max_pixels(max_megapixels, where)
    source = _raw_source(source, where)
    try:
        picture, damage = _core.develop(module(), source, threads, max_pixels, order == "bgr", settings)
    except (ValueError, KorvanError) as e:
        raise _reworded(e, where) from None
    _warn_of_damage(damage, where, 2)
    return picture


class RawFile:
    """A camera raw file opened by imread(): its header parsed once, its
    samples decoded on first use. Also a context manager (close() at the
    end of the with block).

    info:           what raw_info() gives (camera, frame size, fourcc,
                    orientation, colour data, exposure)
    mosaic:         the frame's samples as the sensor recorded them, an
                    (H, W) uint16 array (the visible area, cut to even rows
                    and columns so that it keeps the file's colour order):
                    ``korvan.demosaic(raw.mosaic, raw.pattern)`` takes it
    raw_image:      the whole sensor frame, masked rows and columns
                    included, (raw_height, raw_width) uint16; mosaic and
                    raw_image_visible are views of it
    raw_image_visible: the visible area of raw_image, from row top_margin
                    and column left_margin
    top_margin, left_margin: where the visible area starts in raw_image
    pattern:        the colour order of mosaic and raw_image, "rggb",
                    "bggr", "grbg" or "gbrg"
    site_colours:   the colour of each site of the 2x2 tile, (2, 2) of
                    0 red, 1 green, 2 blue
    black_levels:   black level of each site, (2, 2); black_level their mean
    white_level:    the saturation level
    camera_white_balance:   as-shot gains on red, green, blue
    daylight_white_balance: the camera's daylight gains, or None
    camera_matrix:  camera colour to linear sRGB, (3, 3)
    postprocess(**options): develop()'s picture of the file, with
                    develop()'s keywords
    """

    def __init__(self, source, *, max_megapixels: float = 1000, accept_damaged: bool = False):
        where = "korvan.imread"
        max_pixels = _max_pixels(max_megapixels, where)
        self._source = _raw_source(source, where)
        self._limits = dict(max_megapixels=max_megapixels, accept_damaged=bool(accept_damaged))
        try:
            self._handle = _core.RawHandle(self._source, max_pixels, bool(accept_damaged))
            self.info: RawInfo = self._handle.metadata()
        except (ValueError, KorvanError) as e:
            raise _reworded(e, where) from None
        self._sensor = self._mosaic = None
        self._levels = None
        # The samples are decoded once, by the first thread that asks.
        self._decoding = threading.Lock()

    def _decoded(self):
        with self._decoding:
            if self._mosaic is None:
                if self._handle is None:
                    raise ValueError("korvan.RawFile: the file is closed")
                try:
                    sensor, top, left = self._handle.sensor_frame()
                except (ValueError, KorvanError) as e:
                    raise _reworded(e, "korvan.RawFile") from None
                sensor.flags.writeable = False
                _warn_of_damage(self._handle.damage(), "korvan.RawFile", 3)
                self._levels = self._handle.levels()
                self._sensor = sensor
                self._mosaic = sensor[top:top + self.info["height"], left:left + self.info["width"]]
            return self._mosaic

    @property
    def mosaic(self) -> np.ndarray:
        return self._decoded()

    @property
    def raw_image(self) -> np.ndarray:
        self._decoded()
        return self._sensor

    @property
    def raw_image_visible(self) -> np.ndarray:
        self._decoded()
        top, left = self.top_margin, self.left_margin
        return self._sensor[top:top + self.info["visible_height"], left:left + self.info["visible_width"]]

    @property
    def top_margin(self) -> int:
        return self.info["top_margin"]

    @property
    def left_margin(self) -> int:
        return self.info["left_margin"]

    @property
    def pattern(self) -> str:
        return next(name for name, codes in _BAYER_NAMES.items() if codes[1] == fourcc(self.info["fourcc"]))

    @property
    def site_colours(self) -> np.ndarray:
        self._decoded()
        return np.array(self._levels["site_colours"], np.uint8)

    @property
    def black_levels(self) -> np.ndarray:
        self._decoded()
        return np.array(self._levels["site_black"], np.uint32)

    @property
    def black_level(self) -> int:
        self._decoded()
        return int(self._levels["black"])

    @property
    def white_level(self) -> int:
        self._decoded()
        return int(self._levels["white"])

    @property
    def camera_white_balance(self) -> Tuple[float, float, float]:
        return self.info["as_shot_gains"]

    @property
    def daylight_white_balance(self) -> Optional[Tuple[float, float, float]]:
        return self.info["daylight_gains"]

    @property
    def camera_matrix(self) -> np.ndarray:
        return np.array(self.info["camera_to_srgb"], np.float64)

    def postprocess(self, **options) -> np.ndarray:
        """develop()'s picture of this file; the keywords are develop()'s
        (the limits imread() was given apply unless given again). The file
        is developed from its source again (the path, or the bytes kept in
        memory), so mosaic stays as decoded."""
        if self._handle is None:
            raise ValueError("korvan.RawFile.postprocess: the file is closed")
        return develop(self._source, **{**self._limits, **options})

    def close(self) -> None:
        """Lets go of the decoder and the file's bytes; mosaic, raw_image
        and info already taken stay valid."""
        self._handle = self._source = None

    def __enter__(self) -> "RawFile":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<korvan.RawFile {self.info['camera']!r} {self.info['width']}x{self.info['height']} {self.pattern}>"


def imread(source, *, max_megapixels: float = 1000, accept_damaged: bool = False) -> RawFile:
    """Opens a camera raw file (a path, its bytes or a binary file object)
    as a RawFile: header parsed once, samples on first use of .mosaic,
    developed with .postprocess(**develop options)."""
    return RawFile(source, max_megapixels=max_megapixels, accept_damaged=accept_damaged)


_PICTURE_FORMATS = {".png": "png", ".tif": "tiff", ".tiff": "tiff", ".jpg": "jpeg", ".jpeg": "jpeg", ".raw": "raw",
                    ".yuv": "raw"}


def write_picture(path, picture, *, format: Optional[str] = None, colour_space: Optional[str] = None,
                  shot: Optional[dict] = None, png_compression: int = 1, quality: int = 92,
                  force: bool = False) -> None:
    """Writes an (H, W) or (H, W, C) uint8 or uint16 array (C: 1 grey, 2 grey
    and alpha, 3 RGB, 4 RGBA, red first) as the camera library writes
    pictures: PNG, uncompressed TIFF, JPEG (8-bit grey or RGB, ``quality``
    1 to 100) or raw samples (interleaved, rows unpadded, 16-bit
    little-endian), by ``format`` ("png", "tiff", "jpeg", "raw") or the
    path's extension. ``path`` is a path or a binary file object (then
    ``format`` is needed). PNG, TIFF and JPEG files record ``colour_space``
    ("srgb" or "linear-srgb") and ``shot`` (the dict raw_info() gives) as
    Exif data; korvan-filter develop writes the developed picture of a raw
    file with colour_space="srgb" ("linear-srgb" with linear=True) and the
    file's shot. A file appears only when completely written; a read-only
    file is replaced only with ``force``. The array is written where it
    lies, rows at any stride (crops, flips), without a copy; the pixels of
    a row must be contiguous. Failures raise KorvanError."""
    where = "korvan.write_picture"
    target = None
    if hasattr(path, "write") and not isinstance(path, (str, bytes, os.PathLike)):
        target, path = path, None
        if format is None:
            raise ValueError(f"{where}: a file object has no extension to tell the format by; give format=")
    else:
        path = _path_text(path, "path", where)
    if format is None:
        format = _PICTURE_FORMATS.get(os.path.splitext(path)[1].lower())
        if format is None:
            raise ValueError(f"{where}: cannot tell the format of {path!r} by its extension "
                             f"({', '.join(_PICTURE_FORMATS)}); give format=")
    else:
        format = _name(format, "format", ("png", "tiff", "jpeg", "raw"), where)
    picture = _array(picture, "picture", where)
    _sample_dtype(picture, "picture", where)
    if picture.ndim not in (2, 3) or (picture.ndim == 3 and not 1 <= picture.shape[2] <= 4) or 0 in picture.shape:
        raise ValueError(f"{where}: picture must be (H, W) or (H, W, C) with C 1 to 4, got shape {picture.shape}")
    _check_columns(picture, "picture", where, packed=picture.ndim == 3)
    if format == "jpeg" and picture.dtype != np.uint8:
        raise ValueError(f"{where}: JPEG holds 8-bit samples, the picture {picture.dtype} ones; write PNG or TIFF")
    if not picture.flags.aligned:
        picture = np.array(picture)  # the writers read whole 16-bit samples
    png_compression = _integer(png_compression, "png_compression", where, 0, 9)
    quality = _integer(quality, "quality", where, 1, 100)
    if colour_space is not None:
        colour_space = _name(colour_space, "colour_space", ("srgb", "linear-srgb"), where)
    if shot is not None:
        keys = ("make", "model", "exposure_time", "f_number", "iso", "focal_length", "timestamp")
        if not isinstance(shot, dict) or any(k not in shot for k in keys):
            raise TypeError(f"{where}: shot must be a dict with {', '.join(keys)} (as raw_info() gives it)")
    if target is None:
        _write_file(where, path, picture, format, png_compression, quality, bool(force), colour_space or "", shot)
        return
    # A file object gets the bytes of a complete file, made in a private
    # temporary folder first.
    import tempfile

    with tempfile.TemporaryDirectory(prefix="korvan-") as folder:
        made = os.path.join(folder, "picture")
        _write_file(where, made, picture, format, png_compression, quality, False, colour_space or "", shot)
        with open(made, "rb") as f:
            while True:
                block = f.read(1 << 20)
                if not block:
                    break
                target.write(block)


def _write_file(where, path, picture, *settings) -> None:
    try:
        _core.write_picture(path, picture, *settings)
    except (ValueError, KorvanError) as e:
        raise _reworded(e, where) from None
