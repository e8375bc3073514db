// The colour side of korvan-filter develop: what the camera raw file and
// the options hand to the high-quality demosaic, and the sRGB transfer
// curve applied to its linear output.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "camera/image.h"
#include "korvan_img_filter.h"

namespace korvan_camera {

// Colour parameters of the demosaic for white-balance gains on the camera
// channels followed by a camera-to-RGB matrix (row-major), the order in
// which a camera pipeline applies them. The demosaic scales the rows of its
// matrix by its gains (gains after the matrix), so the gains are folded
// into the matrix columns instead: color_matrix = matrix x diag(gains),
// gains 1. Without a matrix the gains are the demosaic's own.
// Contrast, brightness, saturation and hue are neutral (0, 0, 1, 0).
color_params develop_color_params(const std::array<float, 3> &gains, bool use_matrix,
                                  const std::array<float, 9> &matrix);

// The sRGB transfer curve from linear 16-bit samples: entry v is
// round(top * srgb(v / 65535)), with srgb(x) = 12.92 x for x <= 0.0031308
// and 1.055 x^(1/2.4) - 0.055 above; top is 255 or 65535.
std::vector<uint16_t> srgb_curve_table(uint16_t top);

// The inverse of the sRGB transfer curve, from encoded 16-bit samples to
// linear values 0..1.
std::vector<float> srgb_decode_table();

// The identity from 16 bits to 16 bits, or the 16-to-8-bit reduction
// (round(v * 255 / 65535)), for --linear.
std::vector<uint16_t> linear_table(uint16_t top);

// The picture turned for display by a camera_raw orientation (see there):
// out(r, c) = in(r', c') with (r', c') = (c, r) when bit 2 is set, then
// r' mirrored by bit 1 and c' by bit 0. Orientation 0 returns in itself.
image oriented(image in, int orientation, int threads);

}  // namespace korvan_camera
