// Minimal DNG files written with libtiff, for tests and benchmarks of the
// camera-raw reader: one uncompressed raw image in 16-bit containers, with
// the colour order, levels, white balance and colour matrix the caller
// chooses.
#pragma once

#include <stdint.h>

#include <array>
#include <string>
#include <vector>

namespace korvan_camera_test {

struct dng_picture {
    int32_t width = 0;   // full raw frame, margins included
    int32_t height = 0;
    // Colours of the pattern from its top-left corner, row by row:
    // 0 = red, 1 = green, 2 = blue (e.g. {0, 1, 1, 2} for R G / G B), a
    // square of cfa_size x cfa_size (2 for Bayer, 6 for an X-Trans-like
    // tile).
    std::vector<uint8_t> cfa{0, 1, 1, 2};
    int cfa_size = 2;
    // width * height samples, row-major; for a linear (demosaiced) picture
    // three samples per pixel.
    std::vector<uint16_t> samples;
    bool linear = false;  // three colours per pixel instead of a mosaic
    int bits = 16;        // significant bits, informational (samples are stored in 16)
    // Black level of each site of the 2x2 pattern, in the order of cfa.
    std::array<uint16_t, 4> black{{0, 0, 0, 0}};
    uint32_t white = 65535;
    // Visible area: top, left, bottom, right (exclusive) in raw pixels;
    // all zero for the whole frame.
    std::array<uint32_t, 4> active_area{{0, 0, 0, 0}};
    std::array<float, 3> as_shot_neutral{{1, 1, 1}};
    uint16_t orientation = 1;  // TIFF orientation: 1 as stored, 6 turned clockwise, ...
    std::string date;          // DateTime, "YYYY:MM:DD HH:MM:SS"; empty: none
    // XYZ (D65) to camera colour, row-major.
    std::array<float, 9> color_matrix{{1, 0, 0, 0, 1, 0, 0, 0, 1}};
    // Above 0: the mosaic stored as lossless JPEG tiles of this many
    // pixels a side (a multiple of 16 that divides width and height), each
    // made by lossless_jpeg at the precision of bits, and changed by
    // damage_tile when given.
    uint32_t lossless_jpeg_tile = 0;
    void (*damage_tile)(uint32_t index, std::vector<uint8_t> &stream) = nullptr;
};

// A lossless JPEG stream (predictor 1, one component) of a width x height
// block of samples of the given precision (at most 16 bits; neighbours
// differ by less than 32768), rows stride samples apart.
std::vector<uint8_t> lossless_jpeg(const uint16_t *samples, uint32_t width, uint32_t height, size_t stride,
                                   int precision);

// Writes picture to path; throws std::runtime_error on failure.
void write_dng(const std::string &path, const dng_picture &picture);

// sRGB primaries (D65) to XYZ, as used by raw converters.
extern const std::array<double, 9> srgb_to_xyz;

// The 3x3 inverse of a row-major matrix.
std::array<double, 9> inverse3(const std::array<double, 9> &m);
std::array<double, 9> multiply3(const std::array<double, 9> &a, const std::array<double, 9> &b);

// The camera-to-sRGB matrix that a raw converter derives from a DNG colour
// matrix (XYZ to camera): camera-from-sRGB with rows scaled to sum to 1
// (so that white stays white), inverted.
std::array<double, 9> camera_to_srgb_from_color_matrix(const std::array<float, 9> &xyz_to_camera);

}  // namespace korvan_camera_test
