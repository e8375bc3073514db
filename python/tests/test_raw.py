"""unpack() reads every raw layout as korvan-filter does (the same mosaic
gives the same developed bytes), with strides and offsets."""

import subprocess

import numpy as np
import pytest

import korvan


def model(buffer, layout, w, h, stride, offset, bits, black, white):
    """The samples of each layout, read one by one, then normalised."""
    b = np.frombuffer(buffer, np.uint8)
    rows = [b[offset + y * stride:] for y in range(h)]
    out = np.empty((h, w), np.int64)
    for y, r in enumerate(rows):
        for x in range(w):
            if layout == "u8":
                v = r[x]
            elif layout == "u16le":
                v = int(r[2 * x]) | int(r[2 * x + 1]) << 8
            elif layout == "u16be":
                v = int(r[2 * x]) << 8 | int(r[2 * x + 1])
            elif layout == "packed10":
                g = r[x // 4 * 5:]
                v = int(g[x % 4]) << 2 | (int(g[4]) >> (2 * (x % 4))) & 3
            else:
                g = r[x // 2 * 3:]
                v = int(g[x % 2]) << 4 | (int(g[2]) >> (4 * (x % 2))) & 15
            out[y, x] = v
    full = 255 if layout == "u8" else 65535
    above = np.maximum(out - black, 0)
    scaled = np.where(above >= white - black, full, (above * full * 2 + (white - black)) // ((white - black) * 2))
    return scaled.astype(np.uint8 if layout == "u8" else np.uint16)


LAYOUTS = [
    ("u8", 8, 0, 255), ("u8", 8, 16, 240), ("u16le", 16, 0, 65535), ("u16le", 12, 64, 4000),
    ("u16be", 14, 512, 16383), ("packed10", 10, 64, 1023), ("packed12", 12, 0, 4095), ("packed12", 12, 256, 3000),
]


@pytest.mark.parametrize("layout,bits,black,white", LAYOUTS)
def test_unpack_reads_every_layout_with_stride_and_offset(rng, layout, bits, black, white):
    w, h = 22, 6  # packed rows end in a partial group
    row = korvan._core.raw_row_bytes(layout, w)
    stride, offset = row + 7, 5
    buffer = rng.integers(0, 256, offset + stride * h, dtype=np.uint8).tobytes()
    got = korvan.unpack(buffer, layout, w, h, stride=stride, offset=offset, bits=bits, black=black, white=white)
    assert np.array_equal(got, model(buffer, layout, w, h, stride, offset, bits, black, white))
    assert np.array_equal(got, korvan.unpack(bytearray(buffer), layout.upper(), w, h, stride=stride, offset=offset,
                                             bits=bits, black=black, white=white))


@pytest.mark.parametrize("layout,bits,black,white", LAYOUTS)
def test_unpacked_frames_demosaic_as_korvan_filter_reads_them(tmp_path, rng, cli, layout, bits, black, white):
    w, h = 40, 24
    data = rng.integers(0, 256, korvan._core.raw_row_bytes(layout, w) * h, dtype=np.uint8)
    (tmp_path / "in.raw").write_bytes(data.tobytes())
    args = [cli, "demosaic", "--pattern", "grbg", "--size", f"{w}x{h}", "--raw-format", layout,
            "--black", str(black), "--white", str(white)]
    if layout.startswith("u16"):
        args += ["--bits", str(bits)]
    subprocess.run(args + [str(tmp_path / "in.raw"), "-o", str(tmp_path / "out.raw")], check=True,
                   capture_output=True)
    mosaic = korvan.unpack(data, layout, w, h, bits=bits, black=black, white=white)
    dtype = np.uint8 if layout == "u8" else np.uint16
    written = np.fromfile(tmp_path / "out.raw", dtype).reshape(h, w, 3)
    assert np.array_equal(written, korvan.demosaic(mosaic, "grbg", order="rgb"))


@pytest.mark.parametrize("kwargs,error,words", [
    (dict(layout="raw14"), ValueError, "'u8', 'u16le'"),
    (dict(layout="packed10", bits=12), ValueError, "10-bit samples"),
    (dict(layout="u16le", bits=11), ValueError, "10, 12, 14 or 16"),
    (dict(layout="u16le", black=70000), ValueError, "black < white <= 65535"),
    (dict(layout="u8", white=256), ValueError, "<= 255"),
    (dict(layout="u8", black=9, white=9), ValueError, "black < white"),
    (dict(layout="u8", stride=15), ValueError, "at least the 16 bytes"),
    (dict(layout="u8", offset=-1), ValueError, "offset"),
    (dict(layout="u16le"), ValueError, "needs 256 bytes, the buffer holds 128"),
    (dict(layout="u8", offset=1), ValueError, "needs 129 bytes"),
    (dict(layout="u8", buffer=[0] * 128), TypeError, "buffer protocol"),
    (dict(layout="u8", buffer=np.zeros((16, 16), np.uint8)[:, ::2]), ValueError, "contiguous"),
    (dict(layout="u8", width=0), ValueError, "width must be 1 to"),
    (dict(layout="u8", offset=1.5), TypeError, "offset must be an int"),
    (dict(layout="u8", offset="3"), TypeError, "offset must be an int"),
    (dict(layout="u16le", bits=12.0), TypeError, "bits must be an int"),
])
def test_unpack_refuses_what_does_not_fit(kwargs, error, words):
    args = dict(buffer=bytes(128), layout="u8", width=16, height=8)
    args.update(kwargs)
    with pytest.raises(error, match=None) as caught:
        korvan.unpack(args.pop("buffer"), args.pop("layout"), args.pop("width"), args.pop("height"), **args)
    assert words in str(caught.value)


def test_unpack_takes_about_the_memory_of_its_result():
    """The mosaic is the only frame-sized memory the call takes (the peak
    of a fresh process, measured around one 64 MB unpack)."""
    import sys

    script = ("import resource, numpy as np, korvan\n"
              "data = np.ones(64 << 20, np.uint8)\n"
              "korvan.unpack(data[:4096], 'u16le', 64, 32)\n"
              "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
              "mosaic = korvan.unpack(data, 'u16le', 8192, 4096)\n"
              "print((resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before) / (mosaic.nbytes >> 10))\n")
    run = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, check=True)
    assert float(run.stdout) < 1.25
