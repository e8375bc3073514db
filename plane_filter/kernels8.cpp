// Row kernels of the 8-bit plane filter: "Y800" and "YU8p" luma, and the
// 5x5 mean of "YU8p" chroma. Everything runs in signed 16-bit lanes, eight
// samples per vector; products in 1/32768 are rounded by the rounding
// multiply-high (a x b + 16384) >> 15, so no lane ever widens.
//
// A row is walked in groups of eight or sixteen outputs. For every source
// column the vertical parts of the 5x5 neighbourhood (five-row and
// three-row column sums, the difference of rows 1 and -1) are formed once;
// the horizontal parts come from lane shifts across two neighbouring column
// vectors. The main loop carries the column vector its last group loaded
// into the next one, so each source row is loaded once per group.
#include <immintrin.h>

#include "plane_filter/neighbourhood.h"
#include "plane_filter/plane_filter.h"
#include "simd/vector_io.h"

namespace korvan {
namespace {

// The vertical parts from the bytes of the five rows, of which Unpack
// picks eight columns as byte pairs. The row pairs (1, -1) and (2, -2) are
// interleaved so that one unsigned-by-signed multiply-add forms their sum
// or difference in 16 bits.
template <typename Unpack>
KORVAN_INLINE column_sums vertical8(__m128i m2, __m128i m1, __m128i c, __m128i p1, __m128i p2, Unpack unpack) {
    const __m128i ones = _mm_set1_epi16(0x0101), plus_minus = _mm_set1_epi16(int16_t(0xFF01));
    const __m128i outer = unpack(p1, m1);
    const __m128i centre = unpack(c, _mm_setzero_si128());
    const __m128i sum3 = _mm_add_epi16(_mm_maddubs_epi16(outer, ones), centre);
    return column_sums{_mm_add_epi16(sum3, _mm_maddubs_epi16(unpack(p2, m2), ones)), sum3,
                       _mm_maddubs_epi16(outer, plus_minus)};
}

struct unpack_low {
    KORVAN_INLINE __m128i operator()(__m128i a, __m128i b) const { return _mm_unpacklo_epi8(a, b); }
};
struct unpack_high {
    KORVAN_INLINE __m128i operator()(__m128i a, __m128i b) const { return _mm_unpackhi_epi8(a, b); }
};

struct column_pair8 {
    column_sums lo, hi;
};

// Columns x .. x+15 of the five rows.
KORVAN_INLINE column_pair8 load_columns16(const rows5 &rows, int32_t x) {
    const __m128i m2 = load16(rows.r[0] + x), m1 = load16(rows.r[1] + x), c = load16(rows.r[2] + x),
                  p1 = load16(rows.r[3] + x), p2 = load16(rows.r[4] + x);
    return column_pair8{vertical8(m2, m1, c, p1, p2, unpack_low{}), vertical8(m2, m1, c, p1, p2, unpack_high{})};
}

// Columns x .. x+7 of the five rows.
KORVAN_INLINE column_sums load_columns8(const rows5 &rows, int32_t x) {
    auto load8 = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[k] + x)); };
    return vertical8(load8(0), load8(1), load8(2), load8(3), load8(4), unpack_low{});
}

// Samples v saturated to bytes and stored: eight or sixteen.
KORVAN_INLINE void store8(uint8_t *d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
}

// The filtered luma: eight outputs whose first one is column First of lo,
// or sixteen at columns 2..17 of three consecutive vectors. Rather than
// being carried with the column sums, the centre samples of each group are
// read again from the centre row, which keeps fewer vectors alive.
template <bool Smooth, bool Sharpen>
struct luma_group8 {
    const luma_consts_i16 &k;
    const uint8_t *centre_row;
    // edge_slope x 8, so that (edge_slope x (255 - M8)) >> 6 is the high
    // half of the unsigned product with (255 - M8) x 128.
    __m128i slope8;

    luma_group8(const luma_consts_i16 &consts, const rows5 &rows)
        : k(consts), centre_row(rows.r[2]), slope8(_mm_slli_epi16(consts.edge_slope, 3)) {}

    // Eight outputs from column x on.
    template <int First>
    KORVAN_INLINE __m128i steps(int32_t x, __m128i z, const column_sums &lo, const column_sums &hi) const {
        const __m128i g = _mm_add_epi16(_mm_abs_epi16(gradient_x<16, First>(lo, hi)),
                                        _mm_abs_epi16(gradient_y<16, First>(lo, hi)));
        const __m128i top = _mm_set1_epi16(255), zero = _mm_setzero_si128();
        // M8 x 128: the blend weight M8 / 256 in units of 1/32768.
        const __m128i edge128 = _mm_slli_epi16(_mm_min_epi16(_mm_add_epi16(g, g), top), 7);
        __m128i v = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(centre_row + x)));
        if (Smooth) {
            const __m128i mean = _mm_mulhrs_epi16(z, _mm_set1_epi16(1310));
            const __m128i slope = _mm_mulhi_epu16(_mm_sub_epi16(_mm_set1_epi16(255 * 128), edge128), slope8);
            const __m128i weight = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(k.weight_offset, slope), zero), top);
            v = _mm_add_epi16(v, _mm_mulhrs_epi16(_mm_sub_epi16(mean, v), _mm_slli_epi16(weight, 7)));
        }
        if (Sharpen) {
            const __m128i target = _mm_sub_epi16(_mm_mulhrs_epi16(_mm_slli_epi16(v, 3), k.center_gain),
                                                 _mm_mulhrs_epi16(z, k.sum_gain));
            const __m128i t = _mm_min_epi16(_mm_max_epi16(target, zero), top);
            v = _mm_add_epi16(v, _mm_mulhrs_epi16(_mm_sub_epi16(t, v), edge128));
        }
        return v;
    }

    template <int First>
    KORVAN_INLINE __m128i eight(int32_t x, const column_sums &lo, const column_sums &hi) const {
        return steps<First>(x, box_sum<16, First>(lo, hi), lo, hi);
    }

    KORVAN_INLINE __m128i sixteen(int32_t x, const column_sums &a, const column_sums &b, const column_sums &c) const {
        const box_sum_pair z = box_sums<16>(a, b, c);
        return _mm_packus_epi16(steps<2>(x, z.lo, a, b), steps<2>(x + 8, z.hi, b, c));
    }
};

// The rounded 5x5 mean.
struct box5_group8 {
    template <int First>
    KORVAN_INLINE __m128i eight(int32_t, const column_sums &lo, const column_sums &hi) const {
        return _mm_mulhrs_epi16(box_sum<16, First>(lo, hi), _mm_set1_epi16(1310));
    }
    KORVAN_INLINE __m128i sixteen(int32_t, const column_sums &a, const column_sums &b, const column_sums &c) const {
        const box_sum_pair z = box_sums<16>(a, b, c);
        const __m128i k = _mm_set1_epi16(1310);
        return _mm_packus_epi16(_mm_mulhrs_epi16(z.lo, k), _mm_mulhrs_epi16(z.hi, k));
    }
};

// Outputs 2 .. width-3 of a row: eight at 2..9 from columns 0..15; sixteen
// at a time from 10 while the start is at most width - MainEnd; eight more
// if the next start is at most width - EightEnd; the rest in groups of
// eight that end exactly at width-3 (which may recompute a few outputs).
// Every group reads columns 0..width-1 only: a sixteen-group at x loads
// columns x+6..x+21 beside the carried x-2..x+5, the eight-group x+6..x+13,
// the last groups the sixteen columns that end two after the group.
template <int32_t MainEnd, int32_t EightEnd, typename Group>
KORVAN_INLINE void walk_row8(uint8_t *dst, const rows5 &rows, int32_t width, const Group &group) {
    static_assert(MainEnd >= 22 && EightEnd >= 14, "groups stay inside the row");
    const column_pair8 first = load_columns16(rows, 0);
    store8(dst + 2, group.template eight<2>(2, first.lo, first.hi));
    column_sums carry = first.hi;  // columns x-2 .. x+5
    int32_t x = 10;
    for (; x <= width - MainEnd; x += 16) {
        const column_pair8 next = load_columns16(rows, x + 6);
        store16<store_kind::ordinary>(dst + x, group.sixteen(x, carry, next.lo, next.hi));
        carry = next.hi;
    }
    if (x <= width - EightEnd) {
        store8(dst + x, group.template eight<2>(x, carry, load_columns8(rows, x + 6)));
        x += 8;
    }
    for (int32_t t = width - 2 - 8 * ((width - 2 - x + 7) / 8); t < width - 2; t += 8) {
        const column_pair8 last = load_columns16(rows, t - 6);
        store8(dst + t, group.template eight<6>(t, last.lo, last.hi));
    }
}

template <bool Smooth, bool Sharpen>
void luma_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k) {
    const rows5 rows = rows_around(src, pitch);
    walk_row8<24, 14>(dst, rows, width, luma_group8<Smooth, Sharpen>(*k, rows));
}

}  // namespace

void nr_sharpen_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k) {
    luma_row8<true, true>(dst, src, width, pitch, k);
}

void nr_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k) {
    luma_row8<true, false>(dst, src, width, pitch, k);
}

void sharpen_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k) {
    luma_row8<false, true>(dst, src, width, pitch, k);
}

void box5_row8(uint8_t *dst, const uint8_t *src, int32_t pitch, int32_t width) {
    walk_row8<22, 18>(dst, rows_around(src, pitch), width, box5_group8{});
}

}  // namespace korvan
