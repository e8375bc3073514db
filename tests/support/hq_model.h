// Plain scalar model of the high-quality demosaic's colour transform,
// coefficients and per-pixel value, written from their definitions and
// shared by the tests of the transform, the tables and the frames.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"
#include "tests/support/guarded_plane.h"

namespace korvan_test {

struct model_transform {
    float R[3][3];
    float d[3];
};

// Sine and cosine of the single-precision angle by their definition: the
// double-precision values, rounded once.
void model_sin_cos(float angle, float *s, float *c);

model_transform model_color_transform(const color_params &p, bool yuv);

// Coefficients of the four sites: [site][6c + k] weights, [site][18 + c]
// offsets times full scale.
struct model_sites {
    float v[4][21];
};
model_sites model_site_coefs(const color_params &p, bool yuv, float full_scale);

// One output channel from the six exact neighbourhood sums, saturated to
// [0, max] and rounded to nearest-even (NaN gives 0).
int model_channel(const float *weights, float offset, const int32_t *sums, int max_value);

bool model_is_yuv(uint32_t fourcc);

// Matrix off, gains and saturation 1, everything else 0.
color_params neutral_color_params();

// Settings over the whole range the record allows: ordinary ones, values
// beyond the clamps, NaN contrast and brightness (the upper bounds), huge
// gains and saturations (results far beyond the sample range), an infinite
// hue (NaN chroma).
color_params random_color_params(test_rng &rng);

}  // namespace korvan_test
