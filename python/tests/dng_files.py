"""Small camera raw files for the develop tests: uncompressed Bayer DNGs
written with tifffile, with the colour order, levels, white balance, colour
matrix and orientation chosen by the test."""

import numpy as np
import tifffile

# Colour of each site of the 2x2 pattern, by name (0 red, 1 green, 2 blue).
CFA = {"rggb": (0, 1, 1, 2), "bggr": (2, 1, 1, 0), "grbg": (1, 0, 2, 1), "gbrg": (1, 2, 0, 1)}


def _rationals(values):
    out = []
    for v in values:
        out += [int(round(v * 1000000)), 1000000]
    return out


def write_dng(path, mosaic, pattern="rggb", black=256, white=16383, neutral=(0.5, 1.0, 0.625),
              color_matrix=((0.9, -0.3, -0.1), (-0.4, 1.2, 0.2), (-0.05, 0.2, 0.6)), orientation=1,
              active_area=None):
    """A DNG of the (H, W) uint16 mosaic: samples between black and white;
    active_area (top, left, bottom, right) marks the rest of the sensor
    frame as masked."""
    tags = [
        (50706, "B", 4, (1, 4, 0, 0), True),  # DNGVersion
        (50707, "B", 4, (1, 1, 0, 0), True),  # DNGBackwardVersion
        (50708, "s", 0, "Korvan Test Camera", True),  # UniqueCameraModel
        (33421, "H", 2, (2, 2), True),  # CFARepeatPatternDim
        (33422, "B", 4, CFA[pattern], True),  # CFAPattern
        (50710, "B", 3, (0, 1, 2), True),  # CFAPlaneColor
        (50711, "H", 1, 1, True),  # CFALayout
        (50714, "2I", 1, _rationals([black]), True),  # BlackLevel
        (50717, "I", 1, white, True),  # WhiteLevel
        (50721, "2i", 9, _rationals(np.ravel(color_matrix)), True),  # ColorMatrix1
        (50778, "H", 1, 21, True),  # CalibrationIlluminant1: D65
        (50728, "2I", 3, _rationals(neutral), True),  # AsShotNeutral
        (274, "H", 1, orientation, True),  # Orientation
        (271, "s", 0, "Korvan", True),  # Make
        (272, "s", 0, "Test Camera", True),  # Model
    ]
    if active_area is not None:
        tags.append((50829, "I", 4, tuple(active_area), True))  # ActiveArea
    tifffile.imwrite(path, np.ascontiguousarray(mosaic, np.uint16), photometric=32803, compression=None,
                     extratags=tags, subfiletype=0, rowsperstrip=16, metadata=None)


def random_mosaic(rng, h, w, black=256, white=16383):
    """A smooth picture with noise, as a sensor records it."""
    y, x = np.mgrid[0:h, 0:w]
    base = 0.45 + 0.3 * np.sin(x / 7.0) * np.cos(y / 5.0) + 0.1 * rng.random((h, w))
    return np.clip(black + base * (white - black), 0, 65535).astype(np.uint16)
