// Coefficient tables of the high-quality demosaic: the 5x5 interpolation
// weights with the colour transform folded in, laid out for the row kernels.
//
// Every output channel of a pixel is sum_k K[k] * S_k + O over six
// symmetric neighbourhood sums of the raw pixel at column p of row y:
//   S0 = (p, y)                      S3 = (p, y-1) + (p, y+1)
//   S1 = (p-1, y) + (p+1, y)         S4 = (p+-1, y-1) + (p+-1, y+1)
//   S2 = (p-2, y) + (p+2, y)         S5 = (p, y-2) + (p, y+2)
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan {

// Colour sites of the Bayer pattern, numbered as bayer_phase: a row of
// phase b has site b at even columns and site b ^ 1 at odd columns.
//   0 blue, 1 green in a blue row, 2 green in a red row, 3 red.
// demosaic_weights[site][colour][k], colour 0 red, 1 green, 2 blue, in
// sixteenths; every row sums to 16 over the samples of its sums.
extern const int8_t demosaic_weights[4][3][6];

// Coefficients of one site: weights of channels 0, 1, 2 for S0..S5 (index
// 6c + k), then the three offsets (index 18 + c) in sample units.
struct site_coefs {
    float v[21];
};

// Sites 0..3 for this call's parameters and destination.
void build_site_coefs(const color_params &params, uint32_t dst_fourcc, float full_scale,
                      site_coefs out[4]);

// A table of four blocks, one per row phase; block b serves rows whose even
// pixels are site b and odd pixels site b ^ 1. A block is 21 vectors of
// eight floats, each (even, odd, even, odd, ...) so that it lines up with
// eight consecutive pixels starting at an even column.
//   16-bit layout: weight (c, k) at vector 6c + k, offset c at 18 + c.
//   8-bit layout:  weight (c, k) at vector 7c + k, offset c at 7c + 6.
struct alignas(32) hq_coef_block {
    float v[21][8];
};
struct alignas(32) hq_coef_table {
    hq_coef_block block[4];
};
static_assert(sizeof(hq_coef_block) == 672, "a block is 672 bytes");
static_assert(sizeof(hq_coef_table) == 2688, "a table is 2688 bytes");

// Full scale 65535 and 255.
hq_coef_table *build_hq_coef_table16(const color_params &params, uint32_t dst_fourcc,
                                     hq_coef_table *out);
hq_coef_table *build_hq_coef_table8(const color_params &params, uint32_t dst_fourcc,
                                    hq_coef_table *out);

}  // namespace korvan
