// Raw cases shared by the tests of camera raw reading and development: DNG
// pictures of several colour orders, bit depths, black levels and active
// areas, and the frame a reader should make of each, worked out from the
// DNG's own definitions.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

#include "camera/raw/tests/dng_writer.h"

namespace korvan_camera_test {

struct raw_case {
    const char *name;
    std::vector<uint8_t> cfa;  // DNG colours of the 2x2 tile, 0 red 1 green 2 blue, at the active area's corner
    int bits;
    std::array<uint16_t, 4> black;  // per site of cfa
    int32_t width, height;          // whole raw frame
    std::array<uint32_t, 4> active;  // top, left, bottom, right; zero = all
};

// LibRaw takes no frame below 22 pixels a side. Black levels that differ
// between the sites are given with even-origin areas only: for an active
// area on an odd line LibRaw moves the origin by one line and keeps the
// black pattern's phase as it was.
extern const raw_case raw_cases[4];

// An XYZ-to-camera matrix with cross-talk, so that the camera-to-sRGB
// matrix is far from the identity and its rows are told apart.
extern const std::array<float, 9> test_color_matrix;
extern const std::array<float, 3> test_neutral;  // as-shot: gains 2, 1, 1.6

// Samples that cover below-black, the exact levels, above-white and
// everything between, in a fixed pseudo-random order.
dng_picture make_picture(const raw_case &c);

struct expected_frame {
    uint32_t fourcc;
    int32_t top, left;  // first frame pixel in raw coordinates
    int32_t width, height;
    std::vector<uint16_t> samples;
};

using gains3 = std::array<float, 3>;
extern const gains3 unity;

// Colour (0 red, 1 green, 2 blue) of frame site (y, x) for a 16-bit Bayer
// FourCC, from the two colours its name starts rows 0 and 1 with.
int colour_at(uint32_t fourcc, int32_t y, int32_t x);

// What the reader should make of the picture, worked out from the DNG's
// own definitions: the pattern and the black levels are given at the
// active area's corner; the frame starts on an even raw line. gains: on
// the red, green and blue samples.
expected_frame expect_frame(const dng_picture &p, const gains3 &gains);

}  // namespace korvan_camera_test
