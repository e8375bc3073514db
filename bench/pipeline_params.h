// The colour setting the benchmarks give the high-quality demosaic: every
// stage of its pipeline active (colour matrix, gains, contrast, brightness,
// saturation, hue). The kernels' work does not depend on the values; the
// setting only keeps any stage from being skipped by a future shortcut.
#pragma once

#include <string.h>

#include "korvan_img_filter.h"

inline color_params pipeline_params() {
    color_params p;
    memset(&p, 0, sizeof p);
    const float m[3][3] = {{1.6f, -0.4f, -0.2f}, {-0.3f, 1.5f, -0.2f}, {0.0f, -0.6f, 1.6f}};
    memcpy(p.color_matrix, m, sizeof m);
    p.color_matrix_enabled = 1;
    p.contrast = 0.2f;
    p.brightness = 0.02f;
    p.saturation = 1.2f;
    p.hue = 0.03f;
    p.gain_r = 1.9f;
    p.gain_g = 1.0f;
    p.gain_b = 1.5f;
    return p;
}
