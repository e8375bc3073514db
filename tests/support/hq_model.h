// Plain scalar model of the high-quality demosaic's per-pixel value, shared
// by the tests of the tables and the frames. The model takes the per-site
// coefficients from the module (the colour transform folded into the
// interpolation weights): the tests check the transform by its worked
// values and the weights by what they must do (flat fields stay flat,
// linear ramps come out exact), and the model lays the coefficients out
// and applies them per pixel as the definitions say.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"
#include "tests/support/guarded_plane.h"

namespace korvan_test {

// Sine and cosine of the single-precision angle by their definition: the
// double-precision values, rounded once.
void model_sin_cos(float angle, float *s, float *c);

// Coefficients of the four sites for this destination: [site][6c + k]
// weights, [site][18 + c] offsets times full scale.
struct model_sites {
    float v[4][21];
};
model_sites model_site_coefs(const color_params &p, uint32_t dst_fourcc, float full_scale);

// One output channel from the six exact neighbourhood sums, saturated to
// [0, max] and rounded to nearest-even (NaN gives 0).
int model_channel(const float *weights, float offset, const int32_t *sums, int max_value);

// Settings over the whole range the record allows: ordinary ones, values
// beyond the clamps, NaN contrast and brightness (the upper bounds), huge
// gains and saturations (results far beyond the sample range), an infinite
// hue (NaN chroma).
color_params random_color_params(test_rng &rng);

}  // namespace korvan_test
