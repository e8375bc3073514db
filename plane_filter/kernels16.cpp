// Row kernels of the 16-bit plane filter: "Y16 " and "YUGp" luma in single
// precision, four lanes per vector, and the 5x5 mean of "YUGp" chroma in
// 32-bit integer lanes.
//
// The neighbourhood sums are exact integers (at most 25 x 65535, well
// inside 32 bits and inside the exact range of floats); the luma steps then
// run in single precision, each product and sum rounded before the next, no
// fused multiply-add, and the result is rounded to nearest even once.
//
// A row is walked in groups of four or eight outputs. The vertical parts of
// the neighbourhood are formed once per source column; the horizontal parts
// come from lane shifts across two neighbouring vectors of four columns.
// The main loop carries its last column vector into the next iteration, so
// each source row is loaded once per group.
#include <immintrin.h>

#include "plane_filter/kernel_rows.h"
#include "plane_filter/plane_filter.h"
#include "simd/vector_io.h"

namespace korvan {
namespace {

// Vertical parts of four consecutive columns, one 32-bit lane each.
struct columns4 {
    __m128i sum5;    // rows -2..2
    __m128i sum3;    // rows -1..1
    __m128i diff;    // row 1 - row -1
    __m128i centre;  // row 0
};

KORVAN_INLINE columns4 vertical4(const __m128i (&v)[5]) {
    const __m128i sum3 = _mm_add_epi32(_mm_add_epi32(v[1], v[2]), v[3]);
    return columns4{_mm_add_epi32(sum3, _mm_add_epi32(v[0], v[4])), sum3, _mm_sub_epi32(v[3], v[1]), v[2]};
}

struct column_pair4 {
    columns4 lo, hi;
};

// Columns x .. x+7 of the five rows.
KORVAN_INLINE column_pair4 load_columns8(const rows5 &rows, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[5], hi[5];
    for (int k = 0; k < 5; ++k) {
        const __m128i v = load16(rows.r[k] + 2 * x);
        lo[k] = _mm_unpacklo_epi16(v, zero);
        hi[k] = _mm_unpackhi_epi16(v, zero);
    }
    return column_pair4{vertical4(lo), vertical4(hi)};
}

// Columns x .. x+3 of the five rows.
KORVAN_INLINE columns4 load_columns4(const rows5 &rows, int32_t x) {
    __m128i v[5];
    for (int k = 0; k < 5; ++k)
        v[k] = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[k] + 2 * x)));
    return vertical4(v);
}

// Lanes N .. N+3 of the eight lanes lo, hi.
template <int N>
KORVAN_INLINE __m128i lanes(__m128i lo, __m128i hi) {
    static_assert(N >= 0 && N <= 4, "shift within the pair");
    return _mm_alignr_epi8(hi, lo, 4 * N);
}

// The 5x5 sum of the four outputs at columns 2..5 of the pair.
KORVAN_INLINE __m128i box_sum(const columns4 &lo, const columns4 &hi) {
    return _mm_add_epi32(_mm_add_epi32(_mm_add_epi32(lo.sum5, lanes<1>(lo.sum5, hi.sum5)),
                                       _mm_add_epi32(lanes<2>(lo.sum5, hi.sum5), lanes<3>(lo.sum5, hi.sum5))),
                         hi.sum5);
}

// Four or eight results saturated to 0..65535 and stored.
KORVAN_INLINE void store4(uint8_t *d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi32(v, v));
}
KORVAN_INLINE void store_pair8(uint8_t *d, __m128i a, __m128i b) {
    store16<store_kind::ordinary>(d, _mm_packus_epi32(a, b));
}

// The filtered luma of the four outputs at columns 2..5 of the pair.
template <bool Smooth, bool Sharpen>
struct luma_group4 {
    const luma_consts_f32 &k;

    KORVAN_INLINE __m128i operator()(const columns4 &lo, const columns4 &hi) const {
        const __m128i z = box_sum(lo, hi);
        const __m128i gx = _mm_sub_epi32(lanes<1>(lo.sum3, hi.sum3), lanes<3>(lo.sum3, hi.sum3));
        const __m128i gy = _mm_add_epi32(_mm_add_epi32(lanes<1>(lo.diff, hi.diff), lanes<2>(lo.diff, hi.diff)),
                                         lanes<3>(lo.diff, hi.diff));
        const __m128i g = _mm_add_epi32(_mm_abs_epi32(gx), _mm_abs_epi32(gy));
        const __m128i edge = _mm_min_epi32(_mm_add_epi32(g, g), _mm_set1_epi32(65535));
        // X = M x q, q = 1/65535 rounded to single precision (65537 / 2^32).
        const __m128 x = _mm_mul_ps(_mm_cvtepi32_ps(edge), _mm_castsi128_ps(_mm_set1_epi32(0x37800080)));
        const __m128 sum = _mm_cvtepi32_ps(z), zero = _mm_setzero_ps();
        __m128 v = _mm_cvtepi32_ps(lanes<2>(lo.centre, hi.centre));
        if (Smooth) {
            const __m128 f = _mm_min_ps(_mm_max_ps(_mm_sub_ps(k.flat_weight, _mm_mul_ps(x, k.edge_slope)), zero),
                                        _mm_set1_ps(1.0f));
            const __m128 mean = _mm_mul_ps(sum, _mm_castsi128_ps(_mm_set1_epi32(0x3D23D70A)));  // 0.04f
            v = _mm_add_ps(_mm_mul_ps(f, _mm_sub_ps(mean, v)), v);
        }
        if (Sharpen) {
            const __m128 target = _mm_sub_ps(_mm_mul_ps(v, k.center_gain), _mm_mul_ps(sum, k.sum_gain));
            const __m128 t = _mm_min_ps(_mm_max_ps(target, zero), _mm_set1_ps(65535.0f));
            v = _mm_add_ps(_mm_mul_ps(_mm_sub_ps(t, v), x), v);
        }
        return _mm_cvtps_epi32(v);
    }
};

// The 5x5 mean of four outputs: (41 v - (v >> 5) - (v >> 7)) >> 10 of the
// sum v, logical shifts; the store caps it at 65535.
struct box5_group4 {
    KORVAN_INLINE __m128i operator()(const columns4 &lo, const columns4 &hi) const {
        const __m128i v = box_sum(lo, hi);
        const __m128i scaled = _mm_sub_epi32(_mm_sub_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(41)), _mm_srli_epi32(v, 5)),
                                             _mm_srli_epi32(v, 7));
        return _mm_srli_epi32(scaled, 10);
    }
};

// Outputs 2 .. width-3 of a row, in groups of four whose window is the
// eight columns from two before the group. The walk starts with the carried
// columns 0..3 and x = 2 (Lead false), or with a group at 2..5 from
// columns 0..7 and x = 6 (Lead true); then `eights` groups of eight, each
// loading columns x+2..x+9 beside the carried x-2..x+1; a group of four if
// x is at most width - 6 (columns x+2..x+5); and a last group at
// width-6..width-3 from columns width-8..width-1 if x is still below
// width - 2.
template <bool Lead, typename Group>
KORVAN_INLINE void walk_row16(uint8_t *dst, const rows5 &rows, int32_t width, int32_t eights,
                                    const Group &group) {
    columns4 carry;
    int32_t x;
    if (Lead) {
        const column_pair4 first = load_columns8(rows, 0);
        store4(dst + 4, group(first.lo, first.hi));
        carry = first.hi;
        x = 6;
    } else {
        carry = load_columns4(rows, 0);
        x = 2;
    }
    for (int32_t i = 0; i < eights; ++i, x += 8) {
        const column_pair4 next = load_columns8(rows, x + 2);
        store_pair8(dst + 2 * x, group(carry, next.lo), group(next.lo, next.hi));
        carry = next.hi;
    }
    if (x <= width - 6) {
        store4(dst + 2 * x, group(carry, load_columns4(rows, x + 2)));
        x += 4;
    }
    if (x < width - 2) {
        const column_pair4 last = load_columns8(rows, width - 8);
        store4(dst + 2 * (width - 6), group(last.lo, last.hi));
    }
}

template <bool Smooth, bool Sharpen>
void luma_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k) {
    walk_row16<true>(dst, rows_around(src, pitch), width, width >= 16 ? (width - 8) / 8 : 0,
                     luma_group4<Smooth, Sharpen>{*k});
}

}  // namespace

void nr_sharpen_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k) {
    luma_row16<true, true>(dst, src, width, pitch, k);
}

void nr_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k) {
    luma_row16<true, false>(dst, src, width, pitch, k);
}

void sharpen_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k) {
    luma_row16<false, true>(dst, src, width, pitch, k);
}

void box5_row16(uint8_t *dst, const uint8_t *src, int32_t pitch, int32_t width) {
    walk_row16<false>(dst, rows_around(src, pitch), width, width >= 12 ? (width - 4) / 8 : 0, box5_group4{});
}

}  // namespace korvan
