/*
 * Reference arithmetic and random settings for checking the demosaic against plain scalar code.
 * The coefficients come from the module's own build_site_coefs, and model_channel then applies one
 * channel's weights and offset to the sums. Random settings start from the host library's neutral
 * ones and are drawn from the caller's generator, so a seed reproduces them.
 */
#include "tests/support/hq_model.h"

#include <math.h>
#include <string.h>

#include "demosaic_hq/coef_tables.h"
#include "host/korvan_host.h"

namespace korvan_test {

void model_sin_cos(float angle, float *s, float *c) {
    *s = float(sin(double(angle)));
    *c = float(cos(double(angle)));
}

model_sites model_site_coefs(const color_params &p, uint32_t dst_fourcc, float full_scale) {
    korvan::site_coefs sites[4];
    korvan::build_site_coefs(p, dst_fourcc, full_scale, sites);
    model_sites m;
    for (int s = 0; s < 4; ++s) memcpy(m.v[s], sites[s].v, sizeof m.v[s]);
    return m;
}

// The order of the additions is part of the result, because float addition is not associative. On
// the final tie rule, 2.5 gives 2 and 3.5 gives 4.
int model_channel(const float *weights, float offset, const int32_t *sums, int max_value) {
    float v = weights[0] * float(sums[0]) + weights[1] * float(sums[1]);
    for (int k = 2; k < 6; ++k) v = v + weights[k] * float(sums[k]);
    v = v + offset;
    if (!(v > 0.0f)) return 0;  // also NaN
    // Clamping first keeps huge or infinite values away from the int conversion, where they would
    // be undefined.
    if (v >= float(max_value)) return max_value;
    // Below 2^23 adding and removing 2^23 rounds to an integer, ties to even.
    const float rounded = (v + 8388608.0f) - 8388608.0f;
    return int(rounded);
}

namespace {

float uniform(test_rng &rng, float lo, float hi) {
    return lo + (hi - lo) * float(rng.next() >> 40) * (1.0f / 16777216.0f);
}

}  // namespace

color_params random_color_params(test_rng &rng) {
    color_params p = korvan_host::neutral_color_params();
    // Half the draws enable the matrix, with any value from 1 to 255 rather than just 1.
    p.color_matrix_enabled = rng.below(2) ? uint8_t(1 + rng.below(255)) : 0;
    for (auto &row : p.color_matrix)
        for (float &m : row) m = uniform(rng, -1.5f, 1.5f);
    p.contrast = uniform(rng, -3.0f, 3.0f);
    p.brightness = uniform(rng, -1.5f, 1.5f);
    p.saturation = uniform(rng, -2.0f, 3.0f);
    p.hue = uniform(rng, -4.0f, 4.0f);
    p.gain_r = uniform(rng, 0.0f, 3.0f);
    p.gain_g = uniform(rng, 0.0f, 3.0f);
    p.gain_b = uniform(rng, 0.0f, 3.0f);
    // Six draws in ten overwrite ordinary values with an extreme; the other four keep them.
    switch (rng.below(10)) {
        case 0: p.contrast = NAN; break;
        case 1: p.brightness = NAN; break;
        case 2: p.gain_r = 3e9f; p.gain_b = -5e12f; break;
        case 3: p.saturation = -1e20f; break;
        case 4: p.gain_g = 1e30f; p.saturation = 4e36f; break;
        case 5: p.hue = INFINITY; break;
        default: break;
    }
    return p;
}

}  // namespace korvan_test
