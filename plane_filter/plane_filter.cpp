// The per-call part of the plane filter: constants from the two settings,
// the kernel choice, the frame driver over the rows of a frame or stripe with its
// border copies, and the chroma decision of the entries.
#include "plane_filter/plane_filter.h"

#include <string.h>

#include "formats/plane_layout.h"

namespace korvan {

// Row 0 is all zeros, so both sharpening gains come out as 0 at level 0. A changed row must keep
// shift at 12 or less and center_factor x sum_weight x 2^(12 - shift) within an int16_t for
// luma_values8; level 14 comes closest with 29 x 232 x 4 = 26912.
const sharpen_level_row sharpen_level_table[sharpen_level_count] = {
    {0, 0, 0},      {125, 41, 12}, {100, 54, 12}, {83, 70, 12}, {71, 88, 12},
    {62, 109, 12},  {56, 134, 12}, {50, 164, 12}, {45, 200, 12}, {42, 245, 12},
    {38, 152, 11},  {36, 191, 11}, {33, 246, 11}, {31, 164, 10}, {29, 232, 10},
};

namespace {

int32_t clamped_strength(int32_t strength) { return strength < 0 ? 0 : strength > 25 ? 25 : strength; }

// The index is in bounds for whatever level the caller passes: -1 or 15 lands on row 0.
const sharpen_level_row &level_row(int32_t level) { return sharpen_level_table[effective_sharpen_level(level)]; }

}  // namespace

// Every operation in single precision, rounded before the next.
luma_values_f32 luma_values16(int32_t sharpen_level, int32_t denoise_strength) {
    const float s = float(clamped_strength(denoise_strength));
    const float t = s * 0.1f;
    float edge_slope, r;
    // The branches meet at strength 20 (t = 2), where both give edge_slope 1 and r = 0, so the
    // constants do not jump there; above it edge_slope grows twice as fast.
    if (t >= 2.0f) {
        edge_slope = t - 1.0f;
        r = 1.0f - s * 0.05f;
    } else {
        edge_slope = s * 0.05f;
        r = 0.5f - s * 0.025f;
    }
    const float u = s * 0.0125f - 0.25f;
    const float v = 0.25f - u;
    const sharpen_level_row &row = level_row(sharpen_level);
    // A power of two, so scaling the small integer products by it adds no rounding.
    const float g = 1.0f / float(int32_t(1) << row.shift);
    // The flat weight at strength 10 is 0.5 + (0.25 - 0.375) = 0.375; at strength 25 it is 1.5 +
    // (-0.25 - 0.1875) = 1.0625.
    return luma_values_f32{edge_slope, edge_slope + (r - v),
                           (float(row.center_factor) * float(row.sum_weight)) * g, float(row.sum_weight) * g};
}

denoise_values_i16 denoise_consts_i16(int32_t denoise_strength) {
    // Strengths 0, 10, 20 and 25 give x = -128, -64, 0 and 32. The conversion and the divisions
    // below truncate toward zero, so replacing them by shifts would change results for negative x.
    const int32_t x = int32_t(float(clamped_strength(denoise_strength)) * 6.4f - 128.0f);
    const int32_t edge_slope = (x < 0 ? x / 2 : x) + 64;
    // Strength 25 gives edge_slope 96 and an offset of 4 x (4 - 16) - 64 = -112. Where the edge
    // measure is 0, the 8-bit kernel then adds a slope of 382 and gets 270, which it caps at 255.
    // Strength 0 gives 0 for both constants, hence no smoothing.
    const int32_t weight_offset = 4 * (x / 8 - (x >= 0 ? x / 2 : x / 4)) - 64;
    return denoise_values_i16{int16_t(edge_slope), int16_t(weight_offset)};
}

luma_values_i16 luma_values8(int32_t sharpen_level, int32_t denoise_strength) {
    const denoise_values_i16 nr = denoise_consts_i16(denoise_strength);
    const sharpen_level_row &row = level_row(sharpen_level);
    // Brings a level's 1 / 2^shift to units of 1/4096; the extra factor 8 in the sum gain makes
    // that 1/32768. Level 14 has shift 10, so scale is 4 and the sum gain 8 x 232 x 4 = 7424.
    const int32_t scale = int32_t(1) << (12 - row.shift);
    return luma_values_i16{nr.edge_slope, nr.weight_offset, int16_t(row.center_factor * row.sum_weight * scale),
                           int16_t(8 * row.sum_weight * scale)};
}

luma_kernel choose_luma_kernel(int32_t sharpen_level, int32_t denoise_strength) {
    // Level 0 is tested first, so level 0 with strength 0 still selects nr. A negative strength
    // such as -5 is not 0 and selects a smoothing kernel, though its constants are those of
    // strength 0.
    if (effective_sharpen_level(sharpen_level) == 0) return luma_kernel::nr;
    return denoise_strength == 0 ? luma_kernel::sharpen : luma_kernel::nr_sharpen;
}

namespace {

void copy_row(const img_buffer &dst, const img_buffer &src, int32_t r, int32_t bytes_per_sample) {
    memcpy(plane_row(dst.planes[0], r), plane_row(src.planes[0], r),
           size_t(src.type.width) * size_t(bytes_per_sample));
}

}  // namespace

// The range can be empty: with neither flag set and h = 3, rows 0 and 1 are copied and the range
// is 2 .. 1, so the caller's loop does not run. The bottom rows are left to the caller.
row_range stripe_row_range(const img_buffer &dst, const img_buffer &src, int32_t bytes_per_sample) {
    const int32_t h = src.type.height;
    const int32_t end = (src.flags & rows_below_readable) ? h : h - 2;
    if (src.flags & rows_above_readable) return row_range{0, end};
    const int32_t copied = h <= 0 ? 0 : h < 2 ? h : 2;
    for (int32_t r = 0; r < copied; ++r) copy_row(dst, src, r, bytes_per_sample);
    return row_range{copied, end};
}

namespace {

// Plane 0 of dst from plane 0 of src: rows of the row range through `row`
// (which writes samples 2 .. width-3), their two outermost samples on each
// side copied, and the last two rows copied when the rows below the buffer
// are not readable.
template <int32_t BytesPerSample, typename Row>
void plane_filter_rows(const img_buffer &dst, const img_buffer &src, Row row) {
    const int32_t w = src.type.width, h = src.type.height;
    const int32_t pitch = src.planes[0].pitch;
    // Byte offsets of the borders: a 16-bit row of 8 samples copies bytes 0..3 and 12..15, and the
    // kernel fills 4..11. The width must be at least 2, or the conversion to size_t wraps.
    const size_t edge = 2 * BytesPerSample, right = size_t(w - 2) * BytesPerSample;
    const row_range range = stripe_row_range(dst, src, BytesPerSample);
    for (int32_t y = range.first; y < range.end; ++y) {
        uint8_t *d = plane_row(dst.planes[0], y);
        const uint8_t *s = plane_row(src.planes[0], y);
        memcpy(d, s, edge);
        // The kernel gets the source pitch because it reaches rows y-2 .. y+2 itself; the row
        // range ensures that those rows are readable.
        row(d, s, w, pitch);
        memcpy(d + right, s + right, edge);
    }
    if (!(src.flags & rows_below_readable)) {
        // In a plane of fewer than four rows these can repeat rows already copied at the top, with
        // the same source bytes.
        if (h > 1) copy_row(dst, src, h - 2, BytesPerSample);
        if (h > 0) copy_row(dst, src, h - 1, BytesPerSample);
    }
}

// The candidates share one type, so arguments passed in the wrong order would still compile.
template <typename Fn>
Fn pick_kernel(luma_kernel kind, Fn nr, Fn sharpen, Fn both) {
    return kind == luma_kernel::nr ? nr : kind == luma_kernel::sharpen ? sharpen : both;
}

}  // namespace

void filter_luma16(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level, int32_t denoise_strength) {
    const luma_values_f32 v = luma_values16(sharpen_level, denoise_strength);
    // Broadcast once per call; the row lambda holds k and kernel by reference, which is sound
    // because every row is done before this function returns.
    const luma_consts_f32 k{_mm_set1_ps(v.edge_slope), _mm_set1_ps(v.flat_weight), _mm_set1_ps(v.center_gain),
                            _mm_set1_ps(v.sum_gain)};
    const luma_row16_fn kernel =
        pick_kernel<luma_row16_fn>(choose_luma_kernel(sharpen_level, denoise_strength), nr_row16,
                                   sharpen_row16, nr_sharpen_row16);
    plane_filter_rows<2>(dst, src, [&](uint8_t *d, const uint8_t *s, int32_t w, int32_t pitch) {
        kernel(d, s, w, pitch, &k);
    });
}

void filter_luma8(const img_buffer &dst, const img_buffer &src, int32_t sharpen_level, int32_t denoise_strength) {
    const luma_values_i16 v = luma_values8(sharpen_level, denoise_strength);
    const luma_consts_i16 k{_mm_set1_epi16(v.edge_slope), _mm_set1_epi16(v.weight_offset),
                            _mm_set1_epi16(v.center_gain), _mm_set1_epi16(v.sum_gain)};
    const luma_row8_fn kernel = pick_kernel<luma_row8_fn>(choose_luma_kernel(sharpen_level, denoise_strength),
                                                          nr_row8, sharpen_row8, nr_sharpen_row8);
    plane_filter_rows<1>(dst, src, [&](uint8_t *d, const uint8_t *s, int32_t w, int32_t pitch) {
        kernel(d, s, w, pitch, &k);
    });
}

void box5_plane16(img_buffer dst, img_buffer src) {
    plane_filter_rows<2>(dst, src, [](uint8_t *d, const uint8_t *s, int32_t w, int32_t pitch) {
        box5_row16(d, s, w, pitch);
    });
}

void box5_plane8(img_buffer dst, img_buffer src) {
    plane_filter_rows<1>(dst, src, [](uint8_t *d, const uint8_t *s, int32_t w, int32_t pitch) {
        box5_row8(d, s, w, pitch);
    });
}

namespace {

// Chroma of a planar YUV frame: copied when the strength as passed is 0,
// otherwise 5x5 mean-filtered, whatever the strength's value or sign.
template <void (*Box5)(img_buffer, img_buffer)>
void filter_chroma(const img_buffer &dst, const img_buffer &src, int32_t denoise_strength) {
    // Tests the unclamped strength: -3 smooths no luma in the 8-bit path, yet its chroma is still
    // mean-filtered.
    if (denoise_strength == 0) {
        copy_chroma_planes(dst, src);
        return;
    }
    for (int k = 1; k <= 2; ++k) {
        img_buffer dst_view, src_view;
        // Each view carries the frame's flags, so chroma follows the same rules for stripe borders
        // as luma.
        Box5(*plane_view(&dst, k, &dst_view), *plane_view(&src, k, &src_view));
    }
}

}  // namespace

void KORVAN_ENTRY plane_filter16(img_buffer dst, img_buffer src, int32_t sharpen_level, int32_t denoise_strength) {
    // Narrower rows have no room for a vector group; they are not accepted.
    if (dst.type.width < 8) return;
    filter_luma16(dst, src, sharpen_level, denoise_strength);
    if (dst.type.fourcc == fourcc("YUGp")) filter_chroma<box5_plane16>(dst, src, denoise_strength);
}

void KORVAN_ENTRY plane_filter8(img_buffer dst, img_buffer src, int32_t sharpen_level, int32_t denoise_strength) {
    // The destination is left untouched, chroma included. At width 32 the luma kernel writes
    // outputs 2..9, 10..17, 14..21 and 22..29, the overlap letting the last group end at width-3.
    if (dst.type.width < 32) return;
    filter_luma8(dst, src, sharpen_level, denoise_strength);
    if (dst.type.fourcc == fourcc("YU8p")) filter_chroma<box5_plane8>(dst, src, denoise_strength);
}

}  // namespace korvan
