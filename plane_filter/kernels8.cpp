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

#include "plane_filter/kernel_rows.h"
#include "plane_filter/plane_filter.h"
#include "simd/vector_io.h"

namespace korvan {
namespace {

// Vertical parts of eight consecutive columns, one 16-bit lane each.
struct columns8 {
    __m128i sum5;    // rows -2..2 (at most 1275)
    __m128i sum3;    // rows -1..1
    __m128i diff;    // row 1 - row -1
    __m128i centre;  // row 0
};

KORVAN_INLINE columns8 vertical8(const __m128i (&v)[5]) {
    const __m128i sum3 = _mm_add_epi16(_mm_add_epi16(v[1], v[2]), v[3]);
    return columns8{_mm_add_epi16(sum3, _mm_add_epi16(v[0], v[4])), sum3, _mm_sub_epi16(v[3], v[1]), v[2]};
}

struct column_pair8 {
    columns8 lo, hi;
};

// Columns x .. x+15 of the five rows.
KORVAN_INLINE column_pair8 load_columns16(const rows5 &rows, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[5], hi[5];
    for (int k = 0; k < 5; ++k) {
        const __m128i v = load16(rows.r[k] + x);
        lo[k] = _mm_unpacklo_epi8(v, zero);
        hi[k] = _mm_unpackhi_epi8(v, zero);
    }
    return column_pair8{vertical8(lo), vertical8(hi)};
}

// Columns x .. x+7 of the five rows.
KORVAN_INLINE columns8 load_columns8(const rows5 &rows, int32_t x) {
    __m128i v[5];
    for (int k = 0; k < 5; ++k)
        v[k] = _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[k] + x)));
    return vertical8(v);
}

// Lanes N .. N+7 of the sixteen lanes lo, hi.
template <int N>
KORVAN_INLINE __m128i lanes(__m128i lo, __m128i hi) {
    static_assert(N >= 0 && N <= 8, "shift within the pair");
    return _mm_alignr_epi8(hi, lo, 2 * N);
}

// The 5x5 sum of eight outputs whose first one is column First of lo.
template <int First>
KORVAN_INLINE __m128i box_sum(const columns8 &lo, const columns8 &hi) {
    return _mm_add_epi16(
        _mm_add_epi16(_mm_add_epi16(lanes<First - 2>(lo.sum5, hi.sum5), lanes<First - 1>(lo.sum5, hi.sum5)),
                      _mm_add_epi16(lanes<First>(lo.sum5, hi.sum5), lanes<First + 1>(lo.sum5, hi.sum5))),
        lanes<First + 2>(lo.sum5, hi.sum5));
}

// Samples v saturated to bytes and stored: eight or sixteen.
KORVAN_INLINE void store8(uint8_t *d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
}
KORVAN_INLINE void store_pair16(uint8_t *d, __m128i a, __m128i b) {
    store16<store_kind::ordinary>(d, _mm_packus_epi16(a, b));
}

// The filtered luma of eight outputs, first output column First of lo.
template <bool Smooth, bool Sharpen>
struct luma_group8 {
    const luma_consts_i16 &k;

    template <int First>
    KORVAN_INLINE __m128i operator()(const columns8 &lo, const columns8 &hi) const {
        const __m128i z = box_sum<First>(lo, hi);
        const __m128i gx = _mm_sub_epi16(lanes<First - 1>(lo.sum3, hi.sum3), lanes<First + 1>(lo.sum3, hi.sum3));
        const __m128i gy = _mm_add_epi16(
            _mm_add_epi16(lanes<First - 1>(lo.diff, hi.diff), lanes<First>(lo.diff, hi.diff)),
            lanes<First + 1>(lo.diff, hi.diff));
        const __m128i g = _mm_add_epi16(_mm_abs_epi16(gx), _mm_abs_epi16(gy));
        const __m128i top = _mm_set1_epi16(255), zero = _mm_setzero_si128();
        const __m128i edge = _mm_min_epi16(_mm_add_epi16(g, g), top);  // M8, the blend weight M8 / 256
        __m128i v = lanes<First>(lo.centre, hi.centre);
        if (Smooth) {
            const __m128i mean = _mm_mulhrs_epi16(z, _mm_set1_epi16(1310));
            const __m128i slope = _mm_srai_epi16(_mm_mullo_epi16(k.edge_slope, _mm_sub_epi16(top, edge)), 6);
            const __m128i weight = _mm_min_epi16(_mm_max_epi16(_mm_add_epi16(k.weight_offset, slope), zero), top);
            v = _mm_add_epi16(v, _mm_mulhrs_epi16(_mm_sub_epi16(mean, v), _mm_slli_epi16(weight, 7)));
        }
        if (Sharpen) {
            const __m128i target = _mm_sub_epi16(_mm_mulhrs_epi16(_mm_slli_epi16(v, 3), k.center_gain),
                                                 _mm_mulhrs_epi16(z, k.sum_gain));
            const __m128i t = _mm_min_epi16(_mm_max_epi16(target, zero), top);
            v = _mm_add_epi16(v, _mm_mulhrs_epi16(_mm_sub_epi16(t, v), _mm_slli_epi16(edge, 7)));
        }
        return v;
    }
};

// The rounded 5x5 mean of eight outputs.
struct box5_group8 {
    template <int First>
    KORVAN_INLINE __m128i operator()(const columns8 &lo, const columns8 &hi) const {
        return _mm_mulhrs_epi16(box_sum<First>(lo, hi), _mm_set1_epi16(1310));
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
    store8(dst + 2, group.template operator()<2>(first.lo, first.hi));
    columns8 carry = first.hi;  // columns x-2 .. x+5
    int32_t x = 10;
    for (; x <= width - MainEnd; x += 16) {
        const column_pair8 next = load_columns16(rows, x + 6);
        store_pair16(dst + x, group.template operator()<2>(carry, next.lo), group.template operator()<2>(next.lo, next.hi));
        carry = next.hi;
    }
    if (x <= width - EightEnd) {
        store8(dst + x, group.template operator()<2>(carry, load_columns8(rows, x + 6)));
        x += 8;
    }
    for (int32_t t = width - 2 - 8 * ((width - 2 - x + 7) / 8); t < width - 2; t += 8) {
        const column_pair8 last = load_columns16(rows, t - 6);
        store8(dst + t, group.template operator()<6>(last.lo, last.hi));
    }
}

template <bool Smooth, bool Sharpen>
void luma_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_i16 *k) {
    walk_row8<24, 14>(dst, rows_around(src, pitch), width, luma_group8<Smooth, Sharpen>{*k});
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
