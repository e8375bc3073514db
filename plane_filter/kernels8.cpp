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
#include "simd/intrinsics.h"

#include "plane_filter/neighbourhood.h"
#include "plane_filter/plane_filter.h"
#include "simd/vec.h"
#include "simd/vector_io.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace {

// The vertical parts from the bytes of the five rows: eight columns (per
// lane), the low or High eight bytes, widened to 16 bits.
template <bool High, typename V>
KORVAN_INLINE column_sums_of<V> vertical8(V m2, V m1, V c, V p1, V p2) {
    using namespace vec;
    const V sum3 = add16(widen_add_u8<High>(p1, m1), widen_u8<High>(c));
    return column_sums_of<V>{add16(sum3, widen_add_u8<High>(p2, m2)), sum3, widen_sub_u8<High>(p1, m1)};
}

template <typename V>
struct column_pair8 {
    column_sums_of<V> lo, hi;
};

// Columns x .. x+15 of the five rows (and x+16 .. x+31 in lane 1 of a
// 256-bit V).
template <typename V>
KORVAN_INLINE column_pair8<V> load_columns16(const rows5 &rows, int32_t x) {
    using vec::load;
    const V m2 = load<V>(rows.r[0] + x), m1 = load<V>(rows.r[1] + x), c = load<V>(rows.r[2] + x),
            p1 = load<V>(rows.r[3] + x), p2 = load<V>(rows.r[4] + x);
    return column_pair8<V>{vertical8<false>(m2, m1, c, p1, p2), vertical8<true>(m2, m1, c, p1, p2)};
}

// Columns x .. x+7 of the five rows.
KORVAN_INLINE column_sums load_columns8(const rows5 &rows, int32_t x) {
    auto load8 = [&](int k) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[k] + x)); };
    return vertical8<false>(load8(0), load8(1), load8(2), load8(3), load8(4));
}

// Samples v saturated to bytes and stored: eight or sixteen.
KORVAN_INLINE void store8(uint8_t *d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi16(v, v));
}

// The centre samples of eight outputs from column x on, as 16-bit lanes
// (in lane 1 of a 256-bit V: those from x + 16 on).
template <typename V>
KORVAN_INLINE V centre8(const uint8_t *row, int32_t x);
template <>
KORVAN_INLINE __m128i centre8<__m128i>(const uint8_t *row, int32_t x) {
    return _mm_cvtepu8_epi16(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x)));
}
#if defined(__AVX2__)
template <>
KORVAN_INLINE __m256i centre8<__m256i>(const uint8_t *row, int32_t x) {
    return _mm256_cvtepu8_epi16(_mm_unpacklo_epi64(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x)),
                                                   _mm_loadl_epi64(reinterpret_cast<const __m128i *>(row + x + 16))));
}
#endif

// The filtered luma: eight outputs whose first one is column First of lo,
// or sixteen at columns 2..17 of three consecutive vectors (per lane).
// Rather than being carried with the column sums, the centre samples of
// each group are read again from the centre row, which keeps fewer vectors
// alive.
template <bool Smooth, bool Sharpen>
struct luma_group8 {
#if defined(__ARM_NEON)
    // A copy the stores cannot reach, so that the constants stay in
    // registers (AArch64 has no memory operands to take them from).
    const luma_consts_i16 k;
#else
    const luma_consts_i16 &k;
#endif
    const uint8_t *centre_row;

    luma_group8(const luma_consts_i16 &consts, const rows5 &rows) : k(consts), centre_row(rows.r[2]) {}

    // Eight outputs from column x on.
    template <int First, typename V>
    KORVAN_INLINE V steps(int32_t x, V z, const column_sums_of<V> &lo, const column_sums_of<V> &hi) const {
        using namespace vec;
        const V g = add16(abs16(gradient_x<16, First>(lo, hi)), abs16(gradient_y<16, First>(lo, hi)));
        const V top = set1_16<V>(255), z0 = zero<V>();
        const V m8 = min_i16(add16(g, g), top);
        // M8 x 128: the blend weight M8 / 256 in units of 1/32768.
        const V edge128 = slli16<7>(m8);
        V v = centre8<V>(centre_row, x);
        if (Smooth) {
#if defined(__ARM_NEON)
            // (edge_slope x (255 - M8)) >> 6 as it reads: the product is
            // below 2^15, and NEON's 16-bit product is one instruction.
            const V slope = srai16<6>(mullo16(sub16(top, m8), each_lane<V>(k.edge_slope)));
            const V mean = mulhrs_i16(z, set1_16<V>(1310));
#else
            // edge_slope x 8, so that (edge_slope x (255 - M8)) >> 6 is the
            // high half of the unsigned product with (255 - M8) x 128.
            const V slope8 = slli16<3>(each_lane<V>(k.edge_slope));
            const V mean = mulhrs_i16(z, set1_16<V>(1310));
            const V slope = mulhi_u16(sub16(set1_16<V>(255 * 128), edge128), slope8);
#endif
            const V weight = min_i16(max_i16(add16(each_lane<V>(k.weight_offset), slope), z0), top);
            v = add16(v, mulhrs_i16(sub16(mean, v), slli16<7>(weight)));
        }
        if (Sharpen) {
            const V target = sub16(mulhrs_i16(slli16<3>(v), each_lane<V>(k.center_gain)),
                                   mulhrs_i16(z, each_lane<V>(k.sum_gain)));
            const V t = min_i16(max_i16(target, z0), top);
            v = add16(v, mulhrs_i16(sub16(t, v), edge128));
        }
        return v;
    }

    template <int First>
    KORVAN_INLINE __m128i eight(int32_t x, const column_sums &lo, const column_sums &hi) const {
        return steps<First>(x, box_sum<16, First>(lo, hi), lo, hi);
    }

    template <typename V>
    KORVAN_INLINE V sixteen(int32_t x, const column_sums_of<V> &a, const column_sums_of<V> &b,
                            const column_sums_of<V> &c) const {
        const box_sum_pair_of<V> z = box_sums<16>(a, b, c);
        return vec::packus16(steps<2>(x, z.lo, a, b), steps<2>(x + 8, z.hi, b, c));
    }
};

// The rounded 5x5 mean.
struct box5_group8 {
    template <int First>
    KORVAN_INLINE __m128i eight(int32_t, const column_sums &lo, const column_sums &hi) const {
        return vec::mulhrs_i16(box_sum<16, First>(lo, hi), vec::set1_16<__m128i>(1310));
    }
    template <typename V>
    KORVAN_INLINE V sixteen(int32_t, const column_sums_of<V> &a, const column_sums_of<V> &b,
                            const column_sums_of<V> &c) const {
        const box_sum_pair_of<V> z = box_sums<16>(a, b, c);
        const V k = vec::set1_16<V>(1310);
        return vec::packus16(vec::mulhrs_i16(z.lo, k), vec::mulhrs_i16(z.hi, k));
    }
};

#if defined(__AVX2__)
// Lane 1 of a, then lane 0 of b.
KORVAN_INLINE __m256i lanes_across(__m256i a, __m256i b) { return _mm256_permute2x128_si256(a, b, 0x21); }
KORVAN_INLINE column_sums_of<__m256i> lanes_across(const column_sums_of<__m256i> &a,
                                                   const column_sums_of<__m256i> &b) {
    return column_sums_of<__m256i>{lanes_across(a.sum5, b.sum5), lanes_across(a.sum3, b.sum3),
                                   lanes_across(a.diff, b.diff)};
}
KORVAN_INLINE column_sums_of<__m256i> in_lane1(const column_sums &v) {
    return column_sums_of<__m256i>{_mm256_inserti128_si256(_mm256_setzero_si256(), v.sum5, 1),
                                   _mm256_inserti128_si256(_mm256_setzero_si256(), v.sum3, 1),
                                   _mm256_inserti128_si256(_mm256_setzero_si256(), v.diff, 1)};
}
KORVAN_INLINE column_sums lane1(const column_sums_of<__m256i> &v) {
    return column_sums{_mm256_extracti128_si256(v.sum5, 1), _mm256_extracti128_si256(v.sum3, 1),
                       _mm256_extracti128_si256(v.diff, 1)};
}

// Sixteen-groups two at a time, at x in lane 0 and x + 16 in lane 1,
// while the start is at most width - MainEnd - 16; `carry` holds columns
// x-2 .. x+5 before and after. A pair loads columns x+6 .. x+37.
template <int32_t MainEnd, typename Group>
KORVAN_INLINE int32_t sixteen_pairs(uint8_t *dst, const rows5 &rows, int32_t width, int32_t x,
                                    column_sums &carry, const Group &group) {
    if (x > width - MainEnd - 16) return x;
    column_sums_of<__m256i> carried = in_lane1(carry);  // columns x-2 .. x+5 in lane 1
    for (; x <= width - MainEnd - 16; x += 32) {
        const column_pair8<__m256i> next = load_columns16<__m256i>(rows, x + 6);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + x),
                            group.sixteen(x, lanes_across(carried, next.hi), next.lo, next.hi));
        carried = next.hi;
    }
    carry = lane1(carried);
    return x;
}
#endif

// Outputs 2 .. width-3 of a row: eight at 2..9 from columns 0..15; sixteen
// at a time from 10 while the start is at most width - MainEnd (in pairs
// in the variant's widest vectors first); eight more if the next start is
// at most width - EightEnd; the rest in groups of eight that end exactly at
// width-3 (which may recompute a few outputs). Every group reads columns
// 0..width-1 only: a sixteen-group at x loads columns x+6..x+21 beside the
// carried x-2..x+5, the eight-group x+6..x+13, the last groups the sixteen
// columns that end two after the group.
template <int32_t MainEnd, int32_t EightEnd, typename Group>
KORVAN_INLINE void walk_row8(uint8_t *dst, const rows5 &rows, int32_t width, const Group &group) {
    static_assert(MainEnd >= 22 && EightEnd >= 14, "groups stay inside the row");
    const column_pair8<__m128i> first = load_columns16<__m128i>(rows, 0);
    store8(dst + 2, group.template eight<2>(2, first.lo, first.hi));
    column_sums carry = first.hi;  // columns x-2 .. x+5
    int32_t x = 10;
#if defined(__AVX2__)
    x = sixteen_pairs<MainEnd>(dst, rows, width, x, carry, group);
#endif
    for (; x <= width - MainEnd; x += 16) {
        const column_pair8<__m128i> next = load_columns16<__m128i>(rows, x + 6);
        store16<store_kind::ordinary>(dst + x, group.sixteen(x, carry, next.lo, next.hi));
        carry = next.hi;
    }
    if (x <= width - EightEnd) {
        store8(dst + x, group.template eight<2>(x, carry, load_columns8(rows, x + 6)));
        x += 8;
    }
    for (int32_t t = width - 2 - 8 * ((width - 2 - x + 7) / 8); t < width - 2; t += 8) {
        const column_pair8<__m128i> last = load_columns16<__m128i>(rows, t - 6);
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

void box5_row8(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch) {
    walk_row8<22, 18>(dst, rows_around(src, pitch), width, box5_group8{});
}

}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
