// The colour side of camera raw development (see develop.h): what the
// options hand to the high-quality demosaic, the colour controls in linear
// light, the sRGB transfer curve and the turn of the picture.
#pragma once

#include <stdint.h>

#include <array>
#include <vector>

#include "camera/pictures/image.h"
#include "korvan_img_filter.h"

namespace korvan_camera {

// The colour controls as an affine transform of linear RGB (rows give R,
// G, B; offsets in units of full scale), in double precision: luma Y =
// 0.299 R + 0.587 G + 0.114 B becomes f Y + g + brightness with the
// contrast gain f and pivot g of the module's pipeline; the chroma pair
// Cb = (B - Y) / 1.772, Cr = (R - Y) / 1.402 is rotated by hue x pi and
// scaled by saturation. Neutral controls give exactly the identity.
struct affine3 {
    std::array<double, 9> m;
    std::array<double, 3> offset;
};
affine3 colour_controls_matrix(float contrast, float brightness, float saturation, float hue);

// Colour parameters of the demosaic for white-balance gains on the camera
// channels followed by a camera-to-RGB matrix (row-major), the order in
// which a camera pipeline applies them. The demosaic scales the rows of its
// matrix by its gains (gains after the matrix), so the gains are folded
// into the matrix columns instead: color_matrix = matrix x diag(gains),
// gains 1. Without a matrix the gains are the demosaic's own.
// Contrast, brightness, saturation and hue are neutral (0, 0, 1, 0).
color_params develop_color_params(const std::array<float, 3> &gains, bool use_matrix,
                                  const std::array<float, 9> &matrix);

// Parameters that make the high-quality demosaic only interpolate: its
// colour matrix is the inverse of the near-identity RGB transform that its
// neutral parameters give (rows about (1.0008, 0.0017, -0.0011), ...), so
// that a flat grey stays exactly grey.
color_params interpolation_params();

// The sRGB transfer curve from linear 16-bit samples: entry v is
// round(top * srgb(v / 65535)), with srgb(x) = 12.92 x for x <= 0.0031308
// and 1.055 x^(1/2.4) - 0.055 above; top is 255 or 65535.
std::vector<uint16_t> srgb_curve_table(uint16_t top);

// The inverse of the sRGB transfer curve, from encoded 16-bit samples to
// linear values 0..1.
std::vector<float> srgb_decode_table();

// The identity from 16 bits to 16 bits, or the 16-to-8-bit reduction
// (round(v * 255 / 65535)), for linear output.
std::vector<uint16_t> linear_table(uint16_t top);

// The picture turned for display by a camera_raw orientation (see there):
// out(r, c) = in(r', c') with (r', c') = (c, r) when bit 2 is set, then
// r' mirrored by bit 1 and c' by bit 0. Orientation 0 returns in itself.
image oriented(image in, int orientation, int threads);

}  // namespace korvan_camera
