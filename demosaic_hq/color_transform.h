// Colour pipeline of the high-quality demosaic, reduced once per call to
// one affine transform: output channel i = R[i][0]*red + R[i][1]*green +
// R[i][2]*blue + d[i]*full scale. Channels are Y, U, V for YUV
// destinations and R, G, B for RGB ones.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan {

struct color_transform {
    float matrix[3][3];  // [output channel][input colour: 0 red, 1 green, 2 blue]
    float offset[3];     // in units of full scale
};

// True for the FourCCs the format table calls YUV; every other code means
// RGB output.
bool is_yuv_fourcc(uint32_t code);

// Single precision, every product and sum rounded in a fixed order, no
// fused multiply-add: the same bits on every target.
color_transform build_color_transform(const color_params &params, bool yuv_output);

// Sine and cosine of a single-precision angle in radians, each the
// single-precision value nearest to the true one (computed in double
// precision with an exact reduction of the angle), identical on every
// target. NaN and infinities give NaN.
struct sin_cos_pair {
    float sin, cos;
};
sin_cos_pair sin_cos_of_float(float angle);

}  // namespace korvan
