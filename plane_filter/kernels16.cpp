// Row kernels of the 16-bit plane filter: "Y16 " and "YUGp" luma in single
// precision, and the 5x5 mean of "YUGp" chroma in 32-bit integer lanes.
//
// The neighbourhood sums are exact integers (at most 25 x 65535, well
// inside 32 bits and inside the exact range of floats), formed four columns
// per vector; the luma steps then run in single precision, each product and
// sum rounded before the next, no fused multiply-add, and the result is
// rounded to nearest even once. The main loop does eight outputs an
// iteration: their sums are formed as two vectors of four (variants built
// with AVX2: as one 256-bit vector, four per lane) and the steps run on
// both at once in eight float lanes, which round exactly as four do. The
// sums are exact in any order, so every form gives the same bytes.
//
// A row is walked in groups of four or eight outputs. The vertical parts of
// the neighbourhood are formed once per source column; the horizontal parts
// come from lane shifts across two neighbouring vectors of four columns.
// The main loop carries its last column vector into the next iteration, so
// each source row is loaded once per group.
#include "simd/intrinsics.h"

#include "plane_filter/neighbourhood.h"
#include "plane_filter/plane_filter.h"
#include "simd/vec.h"
#include "simd/vec_f32.h"
#include "simd/vector_io.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace {

// The vertical parts from columns of the five rows, in 32-bit lanes: four
// columns per 128-bit lane.
template <typename V>
KORVAN_INLINE column_sums_of<V> vertical(const V (&v)[5]) {
    using namespace vec;
    const V sum3 = add32(add32(v[1], v[2]), v[3]);
    return column_sums_of<V>{add32(sum3, add32(v[0], v[4])), sum3, sub32(v[3], v[1])};
}

struct column_pair4 {
    column_sums lo, hi;
};

// Columns x .. x+7 of the five rows.
#if defined(__ARM_NEON)
// NEON's widening adds and subtracts take the 16-bit samples as they are
// loaded: each sum or difference of two rows widens in the same
// instruction (the integer sums are exact in any order).
KORVAN_INLINE column_pair4 load_columns8(const rows5 &rows, int32_t x) {
    uint16x8_t v[5];
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) v[k] = vreinterpretq_u16_u8(vld1q_u8(rows.r[k] + 2 * x));
    auto m = [](uint32x4_t a) { return vreinterpretq_s64_u32(a); };
    auto lo = [](uint16x8_t a) { return vget_low_u16(a); };
    const uint32x4_t sum3_lo = vaddw_u16(vaddl_u16(lo(v[1]), lo(v[3])), lo(v[2]));
    const uint32x4_t sum3_hi = vaddw_high_u16(vaddl_high_u16(v[1], v[3]), v[2]);
    const uint32x4_t sum5_lo = vaddq_u32(sum3_lo, vaddl_u16(lo(v[0]), lo(v[4])));
    const uint32x4_t sum5_hi = vaddq_u32(sum3_hi, vaddl_high_u16(v[0], v[4]));
    return column_pair4{{m(sum5_lo), m(sum3_lo), m(vsubl_u16(lo(v[3]), lo(v[1])))},
                        {m(sum5_hi), m(sum3_hi), m(vsubl_high_u16(v[3], v[1]))}};
}
#else
KORVAN_INLINE column_pair4 load_columns8(const rows5 &rows, int32_t x) {
    const __m128i zero = _mm_setzero_si128();
    __m128i lo[5], hi[5];
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) {
        const __m128i v = load16(rows.r[k] + 2 * x);
        lo[k] = _mm_unpacklo_epi16(v, zero);
        hi[k] = _mm_unpackhi_epi16(v, zero);
    }
    return column_pair4{vertical(lo), vertical(hi)};
}
#endif

// Columns x .. x+3 of the five rows.
KORVAN_INLINE column_sums load_columns4(const rows5 &rows, int32_t x) {
    __m128i v[5];
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k)
        v[k] = _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[k] + 2 * x)));
    return vertical(v);
}

#if defined(__AVX2__)
// Eight columns in one 256-bit vector: columns c .. c+3 in lane 0 and
// c+4 .. c+7 in lane 1, so that the lane shifts of the 128-bit form give,
// lane by lane, the outputs of two groups of four at once.
using column_sums8 = column_sums_of<__m256i>;

// Columns x .. x+7 of the five rows.
KORVAN_INLINE column_sums8 load_columns8_wide(const rows5 &rows, int32_t x) {
    __m256i v[5];
#pragma GCC unroll 5
    for (int k = 0; k < 5; ++k) v[k] = _mm256_cvtepu16_epi32(load16(rows.r[k] + 2 * x));
    return vertical(v);
}

// The four columns before each lane of `next`: lane 1 of `prev` and lane 0
// of `next`.
KORVAN_INLINE column_sums8 four_before(const column_sums8 &prev, const column_sums8 &next) {
    auto join = [](__m256i p, __m256i n) { return _mm256_permute2x128_si256(p, n, 0x21); };
    return column_sums8{join(prev.sum5, next.sum5), join(prev.sum3, next.sum3), join(prev.diff, next.diff)};
}

// Four columns as lane 1 of a vector of eight, and back.
KORVAN_INLINE column_sums8 as_lane1(const column_sums &c) {
    return column_sums8{_mm256_set_m128i(c.sum5, c.sum5), _mm256_set_m128i(c.sum3, c.sum3),
                        _mm256_set_m128i(c.diff, c.diff)};
}
KORVAN_INLINE column_sums lane1_of(const column_sums8 &c) {
    return column_sums{_mm256_extracti128_si256(c.sum5, 1), _mm256_extracti128_si256(c.sum3, 1),
                       _mm256_extracti128_si256(c.diff, 1)};
}

// Eight 32-bit results saturated to 0..65535, in column order.
KORVAN_INLINE __m128i pack_words(__m256i v) {
    return _mm_packus_epi32(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}
#endif

// Four or eight results saturated to 0..65535 and stored.
KORVAN_INLINE void store4(uint8_t *d, __m128i v) {
    _mm_storel_epi64(reinterpret_cast<__m128i *>(d), _mm_packus_epi32(v, v));
}

// Centre samples of the outputs from x on, read from the centre row: four
// as 32-bit lanes, or eight as they are.
KORVAN_INLINE __m128i centre4(const rows5 &rows, int32_t x) {
    return _mm_cvtepu16_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(rows.r[2] + 2 * x)));
}
KORVAN_INLINE __m128i centre8(const rows5 &rows, int32_t x) { return load16(rows.r[2] + 2 * x); }

// Single-precision vectors of four lanes (the groups of four) or eight (the
// main loop, whose two groups of four are computed at once; every lane
// rounds exactly as in the four-lane form). The integer quantities are
// exact in floats (below 2^24), so the edge measure
// M = min(2 (|Gx| + |Gy|), 65535) is formed there as well.
template <int Lanes>
struct float_lanes {
    using type = typename vec::f32_of<Lanes>::type;
    static KORVAN_INLINE type add(type a, type b) { return vec::add(a, b); }
    static KORVAN_INLINE type sub(type a, type b) { return vec::sub(a, b); }
    static KORVAN_INLINE type mul(type a, type b) { return vec::mul(a, b); }
    static KORVAN_INLINE type min(type a, type b) { return vec::min(a, b); }
    static KORVAN_INLINE type max(type a, type b) { return vec::max(a, b); }
    static KORVAN_INLINE type bits_and(type a, type b) { return vec::bit_and(a, b); }
    static KORVAN_INLINE type splat(float v) { return vec::splat<type>(v); }
    static KORVAN_INLINE type from_block(vec::f32x4 v) {
        if constexpr (Lanes == 4)
            return v;
        else
            return vec::join(v, v);
    }
};

float from_bits(uint32_t bits) {
    float f;
    __builtin_memcpy(&f, &bits, 4);
    return f;
}

template <int Lanes>
struct float_consts {
    using L = float_lanes<Lanes>;
    typename L::type edge_slope, flat_weight, center_gain, sum_gain, twice_q, one_25th, zero, one, half_top, top,
        magnitude;

    explicit float_consts(const luma_consts_f32 &k)
        : edge_slope(L::from_block(k.edge_slope)),
          flat_weight(L::from_block(k.flat_weight)),
          center_gain(L::from_block(k.center_gain)),
          sum_gain(L::from_block(k.sum_gain)),
          twice_q(L::splat(from_bits(0x38000080))),    // 2 q; q = 1/65535 rounded, 65537 / 2^32
          one_25th(L::splat(from_bits(0x3D23D70A))),   // 0.04f
          zero(L::splat(0.0f)),
          one(L::splat(1.0f)),
          half_top(L::splat(32767.5f)),
          top(L::splat(65535.0f)),
          magnitude(L::splat(from_bits(0x7FFFFFFF))) {}
};

// g = |Gx| + |Gy| as floats: the sum of the magnitudes of the converted
// gradients. The integers are below 2^24, so their floats and the sum of
// those are exact; NEON forms g in integers instead, for the outputs from
// column 2 of lo (|a - b| accumulated onto |Gy| in one instruction), and
// converts it once.
template <int Lanes, typename F = typename float_lanes<Lanes>::type>
KORVAN_INLINE F magnitude_sum(F gx, F gy, const float_consts<Lanes> &k) {
    using L = float_lanes<Lanes>;
    return L::add(L::bits_and(gx, k.magnitude), L::bits_and(gy, k.magnitude));
}
#if defined(__ARM_NEON)
KORVAN_INLINE __m128i edge_sum(const column_sums &lo, const column_sums &hi) {
    const int32x4_t left = vreinterpretq_s32_s64(lanes<32, 1>(lo.sum3, hi.sum3));
    const int32x4_t right = vreinterpretq_s32_s64(lanes<32, 3>(lo.sum3, hi.sum3));
    const int32x4_t gy = vreinterpretq_s32_s64(gradient_y<32, 2>(lo, hi));
    return vreinterpretq_s64_s32(vabaq_s32(vabsq_s32(gy), left, right));
}
#endif

// The two steps on float lanes from the neighbourhood quantities. The edge
// measure's X = min(2 g, 65535) x q, g = |Gx| + |Gy|, is formed as
// min(g, 32767.5) x 2q: scaling by two is exact, so both round alike.
template <bool Smooth, bool Sharpen, int Lanes, typename F = typename float_lanes<Lanes>::type>
KORVAN_INLINE F luma_steps(F z, F g, F w, const float_consts<Lanes> &k) {
    using L = float_lanes<Lanes>;
    const F x = L::mul(L::min(g, k.half_top), k.twice_q);
    F v = w;
    if (Smooth) {
        const F f = L::min(L::max(L::sub(k.flat_weight, L::mul(x, k.edge_slope)), k.zero), k.one);
        v = L::add(L::mul(f, L::sub(L::mul(z, k.one_25th), v)), v);
    }
    if (Sharpen) {
        const F t = L::min(L::max(L::sub(L::mul(v, k.center_gain), L::mul(z, k.sum_gain)), k.zero), k.top);
        v = L::add(L::mul(L::sub(t, v), x), v);
    }
    return v;
}

// The filtered luma: four outputs at columns 2..5 of a pair, or eight at
// columns 2..9 of three consecutive column vectors.
template <bool Smooth, bool Sharpen>
struct luma_group {
    float_consts<4> k4;
    float_consts<8> k8;

    explicit luma_group(const luma_consts_f32 &k) : k4(k), k8(k) {}

    KORVAN_INLINE __m128i four(const column_sums &lo, const column_sums &hi, __m128i centre) const {
        const __m128i z = box_sum<32, 2>(lo, hi);
#if defined(__ARM_NEON)
        const vec::f32x4 g = vec::to_f32(edge_sum(lo, hi));
#else
        const vec::f32x4 g = magnitude_sum<4>(vec::to_f32(gradient_x<32, 2>(lo, hi)),
                                              vec::to_f32(gradient_y<32, 2>(lo, hi)), k4);
#endif
        const vec::f32x4 y = luma_steps<Smooth, Sharpen, 4>(vec::to_f32(z), g, vec::to_f32(centre), k4);
        return vec::to_i32_nearest(y);
    }

    // Each quantity of both halves is joined into one eight-lane vector as
    // soon as it is formed, which keeps few vectors alive at a time.
    KORVAN_INLINE __m128i eight(const column_sums &a, const column_sums &b, const column_sums &c, __m128i centre) const {
        auto joined = [](__m128i lo, __m128i hi) { return vec::to_f32(vec::join(lo, hi)); };
        const box_sum_pair sums = box_sums<32>(a, b, c);
        const vec::f32x8 z = joined(sums.lo, sums.hi);
#if defined(__ARM_NEON)
        const vec::f32x8 g = joined(edge_sum(a, b), edge_sum(b, c));
#else
        const vec::f32x8 g = magnitude_sum<8>(joined(gradient_x<32, 2>(a, b), gradient_x<32, 2>(b, c)),
                                              joined(gradient_y<32, 2>(a, b), gradient_y<32, 2>(b, c)), k8);
#endif
        const vec::f32x8 w = joined(_mm_cvtepu16_epi32(centre), _mm_unpackhi_epi16(centre, _mm_setzero_si128()));
        const vec::f32x8 y = luma_steps<Smooth, Sharpen, 8>(z, g, w, k8);
        const vec::i32x8 v = vec::to_i32_nearest(y);
        return vec::packus32(vec::lo_half(v), vec::hi_half(v));
    }

#if defined(__AVX2__)
    // The same eight outputs from the columns in 256-bit vectors: lo holds
    // the four columns before each lane of hi.
    KORVAN_INLINE __m128i eight(const column_sums8 &lo, const column_sums8 &hi, __m128i centre) const {
        const __m256 z = _mm256_cvtepi32_ps(box_sum<32, 2>(lo, hi));
        const __m256 g = magnitude_sum<8>(_mm256_cvtepi32_ps(gradient_x<32, 2>(lo, hi)),
                                          _mm256_cvtepi32_ps(gradient_y<32, 2>(lo, hi)), k8);
        const __m256 w = _mm256_cvtepi32_ps(_mm256_cvtepu16_epi32(centre));
        return pack_words(_mm256_cvtps_epi32(luma_steps<Smooth, Sharpen, 8>(z, g, w, k8)));
    }
#endif
};

// The 5x5 mean: (41 v - (v >> 5) - (v >> 7)) >> 10 of the sum v, logical
// shifts; the store caps it at 65535.
struct box5_group {
    KORVAN_INLINE __m128i mean(__m128i v) const {
        const __m128i scaled = _mm_sub_epi32(_mm_sub_epi32(_mm_mullo_epi32(v, _mm_set1_epi32(41)), _mm_srli_epi32(v, 5)),
                                             _mm_srli_epi32(v, 7));
        return _mm_srli_epi32(scaled, 10);
    }
#if defined(__AVX2__)
    KORVAN_INLINE __m256i mean(__m256i v) const {
        const __m256i scaled = _mm256_sub_epi32(
            _mm256_sub_epi32(_mm256_mullo_epi32(v, _mm256_set1_epi32(41)), _mm256_srli_epi32(v, 5)),
            _mm256_srli_epi32(v, 7));
        return _mm256_srli_epi32(scaled, 10);
    }
    KORVAN_INLINE __m128i eight(const column_sums8 &lo, const column_sums8 &hi, __m128i) const {
        return pack_words(mean(box_sum<32, 2>(lo, hi)));
    }
#endif
    KORVAN_INLINE __m128i four(const column_sums &lo, const column_sums &hi, __m128i) const { return mean(box_sum<32, 2>(lo, hi)); }
    KORVAN_INLINE __m128i eight(const column_sums &a, const column_sums &b, const column_sums &c, __m128i) const {
        const box_sum_pair sums = box_sums<32>(a, b, c);
        return _mm_packus_epi32(mean(sums.lo), mean(sums.hi));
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
    column_sums carry;
    int32_t x;
    if (Lead) {
        const column_pair4 first = load_columns8(rows, 0);
        store4(dst + 4, group.four(first.lo, first.hi, centre4(rows, 2)));
        carry = first.hi;
        x = 6;
    } else {
        carry = load_columns4(rows, 0);
        x = 2;
    }
#if defined(__AVX2__)
    if (eights > 0) {
        column_sums8 prev = as_lane1(carry);
        for (int32_t i = 0; i < eights; ++i, x += 8) {
            const column_sums8 next = load_columns8_wide(rows, x + 2);
            store16<store_kind::ordinary>(dst + 2 * x, group.eight(four_before(prev, next), next, centre8(rows, x)));
            prev = next;
        }
        carry = lane1_of(prev);
    }
#else
    for (int32_t i = 0; i < eights; ++i, x += 8) {
        const column_pair4 next = load_columns8(rows, x + 2);
        store16<store_kind::ordinary>(dst + 2 * x, group.eight(carry, next.lo, next.hi, centre8(rows, x)));
        carry = next.hi;
    }
#endif
    if (x <= width - 6) {
        store4(dst + 2 * x, group.four(carry, load_columns4(rows, x + 2), centre4(rows, x)));
        x += 4;
    }
    if (x < width - 2) {
        const column_pair4 last = load_columns8(rows, width - 8);
        store4(dst + 2 * (width - 6), group.four(last.lo, last.hi, centre4(rows, width - 6)));
    }
}

template <bool Smooth, bool Sharpen>
void luma_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch, const luma_consts_f32 *k) {
    walk_row16<true>(dst, rows_around(src, pitch), width, width >= 16 ? (width - 8) / 8 : 0,
                     luma_group<Smooth, Sharpen>(*k));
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

void box5_row16(uint8_t *dst, const uint8_t *src, int32_t width, int32_t pitch) {
    walk_row16<false>(dst, rows_around(src, pitch), width, width >= 12 ? (width - 4) / 8 : 0, box5_group{});
}

}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
