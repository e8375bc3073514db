// Plane filter (slot 3 of the function list): edge-adaptive noise reduction
// and edge-weighted sharpening of the luma plane of "Y800", "Y16 ", "YU8p"
// and "YUGp" frames or stripes, and a copy or a 5x5 mean filter of the
// chroma planes of the planar YUV formats.
//
// Every filtered luma sample is computed from its 5x5 neighbourhood in the
// source: Z, the sum of the 25 samples; Gx and Gy, the horizontal and
// vertical gradients of the inner 3x3; the edge measure
// M = min(2 (|Gx| + |Gy|), cap). The sample is blended toward Z / 25 with a
// weight that falls as M rises (noise reduction), then toward a sharpening
// target (an unsharp mask of the smoothed sample against Z) with a weight
// that rises with M, so flat areas are smoothed and edges sharpened.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "formats/formats.h"
#include "simd/attributes.h"

namespace korvan {

// ---- Settings and constants ------------------------------------------------

// Sharpening amount of a level: 25 x sum_weight / 2^shift (about 0.25 at
// level 1, 1.0 at level 7, 5.66 at level 14); center_factor is within 1
// of 25 + 2^shift / sum_weight.
struct sharpen_level_row {
    int32_t center_factor;
    int32_t sum_weight;
    int32_t shift;
};

constexpr int32_t sharpen_level_count = 15;
extern const sharpen_level_row sharpen_level_table[sharpen_level_count];

// Levels 0..14 are themselves; any other level is treated as level 0 (no
// sharpening) in every respect, the kernel choice included.
constexpr int32_t effective_sharpen_level(int32_t level) {
    return uint32_t(level) < uint32_t(sharpen_level_count) ? level : 0;
}

// The four constants of the 16-bit kernels.
struct luma_values_f32 {
    float edge_slope, flat_weight, center_gain, sum_gain;
};

// The four constants of the 8-bit kernels: edge_slope in 1/64,
// weight_offset in 1/256 of the 0..255 weight scale, center_gain in
// 1/4096, sum_gain in 1/32768.
struct luma_values_i16 {
    int16_t edge_slope, weight_offset, center_gain, sum_gain;
};

// Noise-reduction part of the 8-bit constants.
struct denoise_values_i16 {
    int16_t edge_slope, weight_offset;
};

// Strengths are clamped to 0..25 before the constants are derived.
luma_values_f32 luma_values16(int32_t sharpen_level, int32_t denoise_strength);
denoise_values_i16 denoise_consts_i16(int32_t denoise_strength);
luma_values_i16 luma_values8(int32_t sharpen_level, int32_t denoise_strength);

// The constant blocks the row kernels read: each value in every lane.
struct alignas(16) luma_consts_f32 {
    __m128 edge_slope, flat_weight, center_gain, sum_gain;
};
struct alignas(16) luma_consts_i16 {
    __m128i edge_slope, weight_offset, center_gain, sum_gain;
};

// Which of the two steps a call runs, the same for every row: level 0
// smooths only; strength 0 (as passed, before clamping) sharpens only.
enum class luma_kernel { nr, sharpen, nr_sharpen };
luma_kernel choose_luma_kernel(int32_t sharpen_level, int32_t denoise_strength);

// ---- Row kernels -------------------------------------------------------------

// Write samples 2 .. width-3 of the destination row from source rows -2..2
// around `src` (reached through the signed pitch), columns 0..width-1 only.
// 16-bit: width >= 8; 8-bit: width >= 32.
using luma_row16_fn = void (*)(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch,
                               const luma_consts_f32 *k);
using luma_row8_fn = void (*)(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch,
                              const luma_consts_i16 *k);

void nr_sharpen_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k);
void nr_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k);
void sharpen_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k);
void nr_sharpen_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k);
void nr_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k);
void sharpen_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k);

// 5x5 means of samples 2 .. width-3 of a row, from rows -2..2 and columns
// 0..width-1. 16-bit: (41 v - (v >> 5) - (v >> 7)) >> 10 of the sum v,
// capped at 65535, which can exceed the true mean by one for high values;
// 8-bit: (v x 1310 + 16384) >> 15, the rounded mean.
void box5_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch);
void box5_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch);

// ---- Frame drivers ----------------------------------------------------

struct row_range {
    int32_t first, end;  // rows first .. end-1 are filtered
};

// The rows of plane 0 that a 5x5 filter can compute (size and flags of the
// source): all rows next to which the flags allow two more rows, the
// others excluded. Copies rows 0 and 1 (those of them that exist) from
// source to destination when the rows above are not readable.
row_range stripe_row_range(const img_buffer &dst, const img_buffer &src, int32_t bytes_per_sample);

void filter_luma16(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level, int32_t denoise_strength);
void filter_luma8(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level, int32_t denoise_strength);

// 5x5 mean filter of plane 0 (in practice one chroma plane seen through
// plane_view), with the border rules of the luma frame driver.
void box5_plane16(img_buffer dst, img_buffer src);
void box5_plane8(img_buffer dst, img_buffer src);

// ---- Transforms of slot 3 --------------------------------------------------

// "Y16 " and "YUGp" (width >= 8); "Y800" and "YU8p" (width >= 32). The
// destination has the source's FourCC and size and does not overlap it.
void KORVAN_ENTRY plane_filter16(img_buffer dst, img_buffer src, int32_t sharpen_level, int32_t denoise_strength);
void KORVAN_ENTRY plane_filter8(img_buffer dst, img_buffer src, int32_t sharpen_level, int32_t denoise_strength);

}  // namespace korvan
