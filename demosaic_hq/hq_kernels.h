// Row kernels of the high-quality demosaic: one template over the output
// format, whose depth (16-bit or 8-bit samples) brings the sample loads and
// the coefficient layout with it.
//
// A kernel step computes eight consecutive pixels per 256-bit vector, one
// pixel per lane, starting at an even column, so the (even, odd)
// interleaved coefficient vectors of the row's block apply lane by lane
// with no per-pixel choice of the Bayer site. Per channel: six multiplies
// and six adds in a fixed order (no fused multiply-add), one offset add,
// saturation to the sample range, conversion rounding to nearest-even.
//
// Steps of `step` pixels run at x = 2, 2 + step, ... while x < w - step - 2,
// then once more at w - step - 2, which ends at pixel w - 3 and may overlap
// the step before it. Every load of a step lies in columns x - 2 .. x +
// step + 1, so no step reads outside the row. Rows narrower than one step
// (and its border) are computed on a copy of their columns in a stack
// buffer.
#pragma once

#include <immintrin.h>
#include <stdint.h>
#include <string.h>

#include "demosaic_hq/demosaic_hq.h"
#include "simd/attributes.h"
#include "simd/pixel_formats.h"
#include "simd/vector_io.h"

namespace korvan {
namespace hq {

// The six neighbourhood sums of eight consecutive pixels, as exact floats.
struct sums8 {
    __m256 s[6];
};

// Two groups of four 32-bit integers as eight floats.
KORVAN_INLINE __m256 to_float(__m128i lo, __m128i hi) {
    return _mm256_cvtepi32_ps(_mm256_insertf128_si256(_mm256_castsi128_si256(lo), hi, 1));
}

KORVAN_INLINE __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

KORVAN_INLINE __m128i load4(const uint8_t *p) {
    int32_t v;
    memcpy(&v, p, sizeof v);
    return _mm_cvtsi32_si128(v);
}

// 16-bit samples, full scale 65535; weights of channel c at vectors 6c + k,
// offsets at 18 + c.
struct depth16 {
    static constexpr int sample_bytes = 2;
    static constexpr int step = 8;
    static constexpr float max_value = 65535.0f;
    static constexpr int weight_index(int c, int k) { return 6 * c + k; }
    static constexpr int offset_index(int c) { return 18 + c; }

    // Samples x .. x + 7 of a row.
    static KORVAN_INLINE __m256 samples(const uint8_t *row, int32_t x) {
        const uint8_t *p = row + 2 * intptr_t(x);
        return to_float(_mm_cvtepu16_epi32(load8(p)), _mm_cvtepu16_epi32(load8(p + 8)));
    }
    // Columns x .. x + 7 of two rows added, converted first (sums < 2^17).
    static KORVAN_INLINE __m256 pair(const uint8_t *a, const uint8_t *b, int32_t x) {
        return _mm256_add_ps(samples(a, x), samples(b, x));
    }
};

// 8-bit samples, full scale 255; weights of channel c at vectors 7c + k,
// its offset at 7c + 6. Vertical pairs are added as 16-bit integers and
// converted once.
struct depth8 {
    static constexpr int sample_bytes = 1;
    static constexpr int step = 16;
    static constexpr float max_value = 255.0f;
    static constexpr int weight_index(int c, int k) { return 7 * c + k; }
    static constexpr int offset_index(int c) { return 7 * c + 6; }

    static KORVAN_INLINE __m256 samples(const uint8_t *row, int32_t x) {
        const uint8_t *p = row + x;
        return to_float(_mm_cvtepu8_epi32(load4(p)), _mm_cvtepu8_epi32(load4(p + 4)));
    }
    static KORVAN_INLINE __m256 pair(const uint8_t *a, const uint8_t *b, int32_t x) {
        const __m128i s = _mm_add_epi16(_mm_cvtepu8_epi16(load8(a + x)), _mm_cvtepu8_epi16(load8(b + x)));
        return to_float(_mm_cvtepu16_epi32(s), _mm_unpackhi_epi16(s, _mm_setzero_si128()));
    }
};

template <typename Depth>
KORVAN_INLINE sums8 neighbourhood(const hq_row_record *rec, int32_t x) {
    const uint8_t *const *r = rec->src;
    sums8 s;
    s.s[0] = Depth::samples(r[2], x);
    s.s[1] = _mm256_add_ps(Depth::samples(r[2], x - 1), Depth::samples(r[2], x + 1));
    s.s[2] = _mm256_add_ps(Depth::samples(r[2], x - 2), Depth::samples(r[2], x + 2));
    s.s[3] = Depth::pair(r[1], r[3], x);
    s.s[4] = _mm256_add_ps(Depth::pair(r[1], r[3], x - 1), Depth::pair(r[1], r[3], x + 1));
    s.s[5] = Depth::pair(r[0], r[4], x);
    return s;
}

// Output channel c of eight pixels as integers in [0, max]: values above
// the maximum give the maximum, values below 0 and NaN give 0 (the clamp
// comes before the conversion, so no value falls outside the integer range).
template <typename Depth>
KORVAN_INLINE __m256i channel(const sums8 &s, const hq_coef_block *block, int c) {
    auto weight = [&](int k) { return _mm256_load_ps(block->v[Depth::weight_index(c, k)]); };
    __m256 v = _mm256_add_ps(_mm256_mul_ps(weight(0), s.s[0]), _mm256_mul_ps(weight(1), s.s[1]));
    v = _mm256_add_ps(v, _mm256_mul_ps(weight(2), s.s[2]));
    v = _mm256_add_ps(v, _mm256_mul_ps(weight(3), s.s[3]));
    v = _mm256_add_ps(v, _mm256_mul_ps(weight(4), s.s[4]));
    v = _mm256_add_ps(v, _mm256_mul_ps(weight(5), s.s[5]));
    v = _mm256_add_ps(v, _mm256_load_ps(block->v[Depth::offset_index(c)]));
    // max_ps returns its second operand when the first is NaN.
    v = _mm256_min_ps(_mm256_max_ps(v, _mm256_setzero_ps()), _mm256_set1_ps(Depth::max_value));
    return _mm256_cvtps_epi32(v);
}

// Eight integers in [0, 65535] as eight 16-bit words.
KORVAN_INLINE __m128i words8(__m256i v) {
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extractf128_si256(v, 1));
}

// Two groups of eight integers in [0, 255] as sixteen bytes.
KORVAN_INLINE __m128i bytes16(__m256i a, __m256i b) { return _mm_packus_epi16(words8(a), words8(b)); }

// Channels of one step: [group of eight pixels][channel 0, 1, 2].
template <typename Depth>
struct step_channels {
    __m256i c[Depth::step / 8][3];
};

// ---- Output formats --------------------------------------------------------
// Each gives its depth, its planes and bytes per pixel, and stores one step.

struct out_yugp {
    using depth = depth16;
    static constexpr int planes = 3, pixel_bytes = 2;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        for (int c = 0; c < 3; ++c) store16<store_kind::ordinary>(dst[c] + 2 * intptr_t(x), words8(ch.c[0][c]));
    }
};

// Words B, G, R, 65535 per pixel.
struct out_rgb6 {
    using depth = depth16;
    static constexpr int planes = 1, pixel_bytes = 8;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        rgb6_format::store_words<store_kind::ordinary>(dst[0] + 8 * intptr_t(x), words8(ch.c[0][2]),
                                                       words8(ch.c[0][1]), words8(ch.c[0][0]));
    }
};

struct out_yu8p {
    using depth = depth8;
    static constexpr int planes = 3, pixel_bytes = 1;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        for (int c = 0; c < 3; ++c) store16<store_kind::ordinary>(dst[c] + x, bytes16(ch.c[0][c], ch.c[1][c]));
    }
};

// Bytes B, G, R, 255 per pixel.
struct out_bgr4 {
    using depth = depth8;
    static constexpr int planes = 1, pixel_bytes = 4;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        bgr4_format::store_bytes<store_kind::ordinary>(dst[0] + 4 * intptr_t(x), bytes16(ch.c[0][2], ch.c[1][2]),
                                                       bytes16(ch.c[0][1], ch.c[1][1]),
                                                       bytes16(ch.c[0][0], ch.c[1][0]));
    }
};

// Bytes B, G, R per pixel.
struct out_bgr3 {
    using depth = depth8;
    static constexpr int planes = 1, pixel_bytes = 3;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        bgr3_format::store_bytes<store_kind::ordinary>(dst[0] + 3 * intptr_t(x), bytes16(ch.c[0][2], ch.c[1][2]),
                                                       bytes16(ch.c[0][1], ch.c[1][1]),
                                                       bytes16(ch.c[0][0], ch.c[1][0]));
    }
};

// ---- The row function --------------------------------------------------------

template <typename Out>
KORVAN_INLINE void kernel_step(const hq_row_record *rec, const hq_coef_block *block, int32_t x) {
    using depth = typename Out::depth;
    step_channels<depth> ch;
    for (int g = 0; g < depth::step / 8; ++g) {
        const sums8 s = neighbourhood<depth>(rec, x + 8 * g);
        for (int c = 0; c < 3; ++c) ch.c[g][c] = channel<depth>(s, block, c);
    }
    Out::store(rec->dst, x, ch);
}

// Pixels first .. first + count - 1 of every destination plane of `from`
// copied to the same pixels of `to`.
template <typename Out>
KORVAN_INLINE void copy_pixels(uint8_t *const *to, uint8_t *const *from, int32_t first, int32_t count) {
    for (int p = 0; p < Out::planes; ++p)
        memcpy(to[p] + intptr_t(first) * Out::pixel_bytes, from[p] + intptr_t(first) * Out::pixel_bytes,
               size_t(count) * Out::pixel_bytes);
}

// Pixels 0 and 1 repeat pixel 2; pixels w-2 and w-1 repeat pixel w-3.
template <typename Out>
KORVAN_INLINE void copy_row_ends(uint8_t *const *dst, int32_t w) {
    for (int p = 0; p < Out::planes; ++p) {
        uint8_t *row = dst[p];
        const int n = Out::pixel_bytes;
        memcpy(row, row + 2 * n, size_t(n));
        memcpy(row + n, row + 2 * n, size_t(n));
        memcpy(row + intptr_t(w - 2) * n, row + intptr_t(w - 3) * n, size_t(n));
        memcpy(row + intptr_t(w - 1) * n, row + intptr_t(w - 3) * n, size_t(n));
    }
}

// Interpolated pixels 2 .. w - 3 of a row at least one step and its border
// wide (w >= step + 4).
template <typename Out>
KORVAN_INLINE void kernel_steps(int32_t w, const hq_row_record *rec, const hq_coef_block *block) {
    constexpr int step = Out::depth::step;
    const int32_t last = w - step - 2;
    for (int32_t x = 2; x < last; x += step) kernel_step<Out>(rec, block, x);
    kernel_step<Out>(rec, block, last);
}

template <typename Out>
void hq_row(int32_t w, const hq_row_record *rec, const hq_coef_block *block) {
    using depth = typename Out::depth;
    constexpr int min_width = depth::step + 4;
    if (w >= min_width) {
        kernel_steps<Out>(w, rec, block);
    } else {
        // A narrow row: its columns, zero-padded to one step, in stack
        // buffers; one step there, then pixels 2 .. w - 3 copied out.
        alignas(16) uint8_t src[5][min_width * depth::sample_bytes];
        alignas(16) uint8_t out[Out::planes][min_width * Out::pixel_bytes];
        hq_row_record staged;
        for (int r = 0; r < 5; ++r) {
            memset(src[r], 0, sizeof src[r]);
            memcpy(src[r], rec->src[r], size_t(w) * depth::sample_bytes);
            staged.src[r] = src[r];
        }
        for (int p = 0; p < 3; ++p) staged.dst[p] = out[p < Out::planes ? p : 0];
        kernel_steps<Out>(min_width, &staged, block);
        copy_pixels<Out>(rec->dst, staged.dst, 2, w - 4);
    }
    copy_row_ends<Out>(rec->dst, w);
}

}  // namespace hq
}  // namespace korvan
