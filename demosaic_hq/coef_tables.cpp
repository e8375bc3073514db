// Interpolation weights times colour transform, in the two kernel layouts.
#include "demosaic_hq/coef_tables.h"

#include "demosaic_hq/color_transform.h"

namespace korvan {

// Gradient-corrected linear interpolation: each missing colour is the
// bilinear estimate corrected by the Laplacian of the sample's own colour.
// At green sites green itself is smoothed slightly.
const int8_t demosaic_weights[4][3][6] = {
    // site 0, blue
    {{12, 0, -3, 0, 4, -3}, {8, 4, -2, 4, 0, -2}, {16, 0, 0, 0, 0, 0}},
    // site 1, green in a blue row
    {{10, 0, 1, 8, -2, -2}, {12, 0, -1, 0, 2, -1}, {10, 8, -2, 0, -2, 1}},
    // site 2, green in a red row
    {{10, 8, -2, 0, -2, 1}, {12, 0, -1, 0, 2, -1}, {10, 0, 1, 8, -2, -2}},
    // site 3, red
    {{16, 0, 0, 0, 0, 0}, {8, 4, -2, 4, 0, -2}, {12, 0, -3, 0, 4, -3}},
};

void build_site_coefs(const color_params &params, uint32_t dst_fourcc, float full_scale,
                      site_coefs out[4]) {
    const color_transform t = build_color_transform(params, is_yuv_fourcc(dst_fourcc));
    for (int s = 0; s < 4; ++s) {
        const int8_t(*W)[6] = demosaic_weights[s];
        for (int i = 0; i < 3; ++i) {
            const float *R = t.matrix[i];
            for (int k = 0; k < 6; ++k)
                out[s].v[6 * i + k] =
                    ((R[1] * float(W[1][k]) + R[0] * float(W[0][k])) + R[2] * float(W[2][k])) * 0.0625f;
            out[s].v[18 + i] = t.offset[i] * full_scale;
        }
    }
}

namespace {

// Vector index of value n (0..20) of a site_coefs in the two layouts.
int layout16(int n) { return n; }
int layout8(int n) { return n < 18 ? 7 * (n / 6) + n % 6 : 7 * (n - 18) + 6; }

hq_coef_table *build_table(const color_params &params, uint32_t dst_fourcc, float full_scale,
                           int (*vector_index)(int), hq_coef_table *out) {
    site_coefs sites[4];
    build_site_coefs(params, dst_fourcc, full_scale, sites);
    for (int b = 0; b < 4; ++b)
        for (int n = 0; n < 21; ++n) {
            float *v = out->block[b].v[vector_index(n)];
            for (int lane = 0; lane < 8; lane += 2) {
                v[lane] = sites[b].v[n];
                v[lane + 1] = sites[b ^ 1].v[n];
            }
        }
    return out;
}

}  // namespace

hq_coef_table *build_hq_coef_table16(const color_params &params, uint32_t dst_fourcc,
                                     hq_coef_table *out) {
    return build_table(params, dst_fourcc, 65535.0f, layout16, out);
}

hq_coef_table *build_hq_coef_table8(const color_params &params, uint32_t dst_fourcc,
                                    hq_coef_table *out) {
    return build_table(params, dst_fourcc, 255.0f, layout8, out);
}

}  // namespace korvan
