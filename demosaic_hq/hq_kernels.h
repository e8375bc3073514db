// Row kernels of the high-quality demosaic: one template over the output
// format, whose depth (16-bit or 8-bit samples) brings the sample loads, the
// lane layout and the coefficient layout with it.
//
// Lanes hold pixels of one colour site. A 256-bit load of a row, masked to
// the low sample of every 32-bit element and converted, gives eight
// samples `classes` columns apart (every second column for 16-bit samples,
// every fourth for 8-bit ones): one vector per pixel class j, pixels
// x + j + classes * i. The neighbourhood sums of class j are sums of such
// vectors at other column offsets, so each converted vector serves several
// classes and sums, and the coefficients of a class are the same in all
// lanes (the even or odd lane of the row's block, broadcast once per row).
//
// Per channel and class: six multiplies and five adds in a fixed order (no
// fused multiply-add), then the offset add. The value is limited to the
// maximum and converted rounding to nearest-even; values below 0, below the
// integer range and NaN become negative integers or the integer indefinite
// (0x80000000), which the unsigned saturating packs turn into 0.
//
// A step covers `step` pixels from an even column x. Steps run at x = 2,
// 2 + step, ... while their loads stay inside the row; the last one or two
// steps, the final one at w - step - 2 (ending at pixel w - 3, possibly
// overlapping the one before), read a copy of their columns in a stack
// buffer. Rows narrower than one step and its border are worked on a copy.
//
// On NEON a step has the same pixels and lanes, each eight-lane vector
// being two halves of four: de-interleaving loads give the eight samples of
// every class at once, the pairs of rows are added as integers, the
// weights multiply by an element of registers holding four coefficients,
// and the conversion and narrowing stores saturate, which stands in for
// the limit; interleaving stores write the packed formats.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>
#include <string.h>

#include <utility>

#include "demosaic_hq/demosaic_hq.h"
#include "simd/attributes.h"
#include "simd/pixel_formats.h"
#include "simd/vec.h"
#include "simd/vec_f32.h"
#include "simd/vector_io.h"

namespace korvan {
namespace hq {

// Eight samples of a row as floats: the low Sample of the eight 32-bit
// elements at p, i.e. every second (16-bit) or fourth (8-bit) sample.
template <typename Sample>
KORVAN_INLINE vec::f32x8 low_samples(const uint8_t *p) {
    return vec::low_parts_to_f32<Sample>(p);
}
// low_samples(p) + low_samples(q).
template <typename Sample>
KORVAN_INLINE vec::f32x8 low_sample_sums(const uint8_t *p, const uint8_t *q) {
    return vec::low_part_sums_to_f32<Sample>(p, q);
}

#if defined(__AVX2__)
// With AVX2 the sample is taken from the top of the element that ends with
// it instead, by one shift (`Bits` = 24 for 8-bit, 16 for 16-bit samples):
// no mask, which the kernel would otherwise load from memory for every
// conversion. Such loads begin lead_bytes = Bits / 8 bytes before the
// sample.
template <int Bits>
KORVAN_INLINE __m256i top_samples(const uint8_t *p) {
    return _mm256_srli_epi32(_mm256_loadu_si256(reinterpret_cast<const __m256i *>(p - Bits / 8)), Bits);
}
template <int Bits>
KORVAN_INLINE __m256 top_samples_f(const uint8_t *p) {
    return _mm256_cvtepi32_ps(top_samples<Bits>(p));
}
// The samples at p and at q added as integers and converted once: the
// sums are small integers, exact in floats, so this equals the sum of the
// two converted vectors.
template <int Bits>
KORVAN_INLINE __m256 top_sample_sums(const uint8_t *p, const uint8_t *q) {
    return _mm256_cvtepi32_ps(_mm256_add_epi32(top_samples<Bits>(p), top_samples<Bits>(q)));
}
#endif

// 16-bit samples, full scale 65535: two classes (even and odd columns),
// 16 pixels per step. Weights of channel c at vectors 6c + k, offsets at
// 18 + c.
struct depth16 {
    static constexpr int sample_bytes = 2;
    static constexpr int classes = 2;
    static constexpr float max_value = 65535.0f;
    static constexpr int weight_index(int c, int k) { return 6 * c + k; }
    static constexpr int offset_index(int c) { return 18 + c; }
#if defined(__AVX2__)
    static constexpr int lead_bytes = 2;
    static KORVAN_INLINE vec::f32x8 lanes(const uint8_t *row, int32_t col) {
        return top_samples_f<16>(row + 2 * intptr_t(col));
    }
    // lanes(a, col) + lanes(b, col).
    static KORVAN_INLINE vec::f32x8 lane_sums(const uint8_t *a, const uint8_t *b, int32_t col) {
        return top_sample_sums<16>(a + 2 * intptr_t(col), b + 2 * intptr_t(col));
    }
#else
    static constexpr int lead_bytes = 0;
    static KORVAN_INLINE vec::f32x8 lanes(const uint8_t *row, int32_t col) {
        return low_samples<uint16_t>(row + 2 * intptr_t(col));
    }
    static KORVAN_INLINE vec::f32x8 lane_sums(const uint8_t *a, const uint8_t *b, int32_t col) {
        return low_sample_sums<uint16_t>(a + 2 * intptr_t(col), b + 2 * intptr_t(col));
    }
#endif
};

// 8-bit samples, full scale 255: four classes (columns mod 4), 32 pixels
// per step. Weights of channel c at vectors 7c + k, its offset at 7c + 6.
struct depth8 {
    static constexpr int sample_bytes = 1;
    static constexpr int classes = 4;
    static constexpr float max_value = 255.0f;
    static constexpr int weight_index(int c, int k) { return 7 * c + k; }
    static constexpr int offset_index(int c) { return 7 * c + 6; }
#if defined(__AVX2__)
    static constexpr int lead_bytes = 3;
    static KORVAN_INLINE vec::f32x8 lanes(const uint8_t *row, int32_t col) { return top_samples_f<24>(row + col); }
    // lanes(a, col) + lanes(b, col).
    static KORVAN_INLINE vec::f32x8 lane_sums(const uint8_t *a, const uint8_t *b, int32_t col) {
        return top_sample_sums<24>(a + col, b + col);
    }
#else
    static constexpr int lead_bytes = 0;
    static KORVAN_INLINE vec::f32x8 lanes(const uint8_t *row, int32_t col) { return low_samples<uint8_t>(row + col); }
    static KORVAN_INLINE vec::f32x8 lane_sums(const uint8_t *a, const uint8_t *b, int32_t col) {
        return low_sample_sums<uint8_t>(a + col, b + col);
    }
#endif
};

template <typename Depth>
struct geometry {
    static constexpr int classes = Depth::classes;
    static constexpr int step = 8 * classes;
    // Columns a step at x loads: x - 2 .. x + reach (the last loads run
    // beyond the last sample they use to the end of its 32-bit element).
    static constexpr int reach = step - 1 + 2 + (4 / Depth::sample_bytes - 1);
    // Row width below which a row is worked on a copy.
    static constexpr int min_width = step + 4;
};

#if defined(__ARM_NEON)
// NEON multiplies by one element of a register: the weights of the
// even-column and odd-column site are packed four to a register, weight
// (c, k) of parity p at element 18p + 6c + k, and only the offsets are
// broadcast: 15 registers for both sites where the broadcast vectors would
// take 84.
struct site_vectors {
    float32x4_t w[9];
    float32x4_t offset[2][3];
};

template <typename Depth>
KORVAN_INLINE void broadcast_sites(const hq_coef_block *block, site_vectors *out) {
    alignas(16) float packed[36];
    for (int p = 0; p < 2; ++p)
        for (int c = 0; c < 3; ++c) {
#pragma GCC unroll 6
            for (int k = 0; k < 6; ++k) packed[18 * p + 6 * c + k] = block->v[Depth::weight_index(c, k)][p];
            out->offset[p][c] = vdupq_n_f32(block->v[Depth::offset_index(c)][p]);
        }
    for (int r = 0; r < 9; ++r) out->w[r] = vld1q_f32(packed + 4 * r);
}
#else
// The block's coefficients broadcast for the even-column and odd-column
// site: [parity][vector index].
struct site_vectors {
    vec::f32x8 v[2][21];
};

template <typename Depth>
KORVAN_INLINE void broadcast_sites(const hq_coef_block *block, site_vectors *out) {
    for (int n = 0; n < 21; ++n) {
        const vec::f32x8 v = vec::load_f32x8(block->v[n]);
        out->v[0][n] = vec::dup_in_lanes<0>(v);
        out->v[1][n] = vec::dup_in_lanes<1>(v);
    }
}
#endif

#if !defined(__ARM_NEON)
// Output channel c of one class as 32-bit integers (see above for the range).
template <typename Depth>
KORVAN_INLINE vec::i32x8 channel(const vec::f32x8 (&s)[6], const vec::f32x8 *coef, int c) {
    using namespace vec;
    auto weight = [&](int k) { return coef[Depth::weight_index(c, k)]; };
    f32x8 v = add(mul(weight(0), s[0]), mul(weight(1), s[1]));
    v = add(v, mul(weight(2), s[2]));
    v = add(v, mul(weight(3), s[3]));
    v = add(v, mul(weight(4), s[4]));
    v = add(v, mul(weight(5), s[5]));
    v = add(v, coef[Depth::offset_index(c)]);
    // A NaN stays NaN through the min and converts to a negative integer
    // or 0, which the packing saturates to 0.
    return to_i32_nearest(min(splat<f32x8>(Depth::max_value), v));
}

// Channels of one step: [class][channel].
template <typename Depth>
struct step_channels {
    vec::i32x8 c[Depth::classes][3];
};

// Class j of a step from the converted vectors (see compute_step).
template <typename Depth, int j>
KORVAN_INLINE void class_channels(const vec::f32x8 *A, const vec::f32x8 *B, const vec::f32x8 *C,
                                  const site_vectors &sv, step_channels<Depth> &ch) {
    const vec::f32x8 s[6] = {A[j + 2],
                             vec::add(A[j + 1], A[j + 3]),
                             vec::add(A[j], A[j + 4]),
                             B[j + 1],
                             vec::add(B[j], B[j + 2]),
                             C[j]};
    const vec::f32x8 *coef = sv.v[j & 1];
    ch.c[j][0] = channel<Depth>(s, coef, 0);
    ch.c[j][1] = channel<Depth>(s, coef, 1);
    ch.c[j][2] = channel<Depth>(s, coef, 2);
}

template <typename Depth, int... k>
KORVAN_INLINE void load_row(vec::f32x8 *out, const uint8_t *row, int32_t x, std::integer_sequence<int, k...>) {
    ((out[k] = Depth::lanes(row, x + k)), ...);
}

template <typename Depth, int... k>
KORVAN_INLINE void load_pairs(vec::f32x8 *out, const uint8_t *a, const uint8_t *b, int32_t x,
                              std::integer_sequence<int, k...>) {
    ((out[k] = Depth::lane_sums(a, b, x + k)), ...);
}

template <typename Depth, int... j>
KORVAN_INLINE void all_classes(const vec::f32x8 *A, const vec::f32x8 *B, const vec::f32x8 *C,
                               const site_vectors &sv, step_channels<Depth> &ch, std::integer_sequence<int, j...>) {
    (class_channels<Depth, j>(A, B, C, sv, ch), ...);
}

#endif

#if defined(__ARM_NEON)
namespace neon {

// The samples of a step by de-interleaving loads: a<H>(k), b<H>(k) and
// c<H>(k) are half H of A[k], B[k] and C[k] of compute_step as floats, B and
// C the sums of their pairs of rows, added as integers (exact).
template <typename Depth>
struct step_samples;

template <>
struct step_samples<depth8> {
    // The eight pixels of each class as 16-bit vectors.
    uint16x8_t A[8], B[6], C[4];
    KORVAN_INLINE step_samples(const uint8_t *const *src, int32_t x) {
        // Four classes of eight pixels from 32 bytes at p: class j lane i is
        // byte 4i + j. Each load is widened or added at once, so that few of
        // the loaded registers are live together.
        auto classes = [](const uint8_t *p) { return vld4_u8(p); };
        auto widen = [](uint16x8_t *out, const uint8x8x4_t &v) __attribute__((always_inline)) {
            out[0] = vmovl_u8(v.val[0]), out[1] = vmovl_u8(v.val[1]);
            out[2] = vmovl_u8(v.val[2]), out[3] = vmovl_u8(v.val[3]);
        };
        auto add = [&](uint16x8_t *out, const uint8_t *p, const uint8_t *q, int n) __attribute__((always_inline)) {
            const uint8x8x4_t u = classes(p), v = classes(q);
            out[0] = vaddl_u8(u.val[0], v.val[0]), out[1] = vaddl_u8(u.val[1], v.val[1]);
            if (n > 2) out[2] = vaddl_u8(u.val[2], v.val[2]), out[3] = vaddl_u8(u.val[3], v.val[3]);
        };
        widen(A, classes(src[2] + x - 2));
        widen(A + 4, classes(src[2] + x + 2));
        add(B, src[1] + x - 1, src[3] + x - 1, 4);
        add(B + 4, src[1] + x + 3, src[3] + x + 3, 2);
        add(C, src[0] + x, src[4] + x, 4);
    }
    template <int H>
    static KORVAN_INLINE float32x4_t half(uint16x8_t v) {
        return vcvtq_f32_u32(H ? vmovl_high_u16(v) : vmovl_u16(vget_low_u16(v)));
    }
    // A[k + 4] and B[k + 4] are A[k] and B[k] one lane on: their first
    // halves by a lane shift of those converted.
    template <int H>
    KORVAN_INLINE float32x4_t a(int k) const {
        return H == 0 && k >= 4 ? vextq_f32(half<0>(A[k - 4]), half<1>(A[k - 4]), 1) : half<H>(A[k]);
    }
    template <int H>
    KORVAN_INLINE float32x4_t b(int k) const {
        return H == 0 && k >= 4 ? vextq_f32(half<0>(B[k - 4]), half<1>(B[k - 4]), 1) : half<H>(B[k]);
    }
    template <int H>
    KORVAN_INLINE float32x4_t c(int k) const { return half<H>(C[k]); }
};

// 16-bit samples: the classes' lanes 0 .. 7 (both halves) by one
// de-interleaving load per row, and lanes 6 .. 9 (row y) or 5 .. 8 (rows y - 1
// and y + 1) by a short one. A[k + 2] and B[k + 2] are A[k] and B[k] one lane
// on, so that the other vectors of the step come from these by lane shifts.
template <>
struct step_samples<depth16> {
    // Per class p: row y as floats, lanes 0..3, 4..7 and 6..9; rows y - 1
    // plus y + 1, lanes 0..3, 4..7 and 5..8; rows y - 2 plus y + 2, lanes
    // 0..3 and 4..7.
    float32x4_t a0[2], a1[2], a6[2], b0[2], b1[2], b5[2], c0[2], c1[2];
    KORVAN_INLINE step_samples(const uint8_t *const *src, int32_t x) {
        auto at = [](const uint8_t *row, int32_t col) { return reinterpret_cast<const uint16_t *>(row) + col; };
        auto f = [](uint32x4_t v) { return vcvtq_f32_u32(v); };
        // Each load converted at once, so that few of the loaded registers
        // are live together.
        auto pair = [](const uint16x8x2_t &u, const uint16x8x2_t &v, float32x4_t *lo, float32x4_t *hi, int p)
            __attribute__((always_inline)) {
            lo[p] = vcvtq_f32_u32(vaddl_u16(vget_low_u16(u.val[p]), vget_low_u16(v.val[p])));
            hi[p] = vcvtq_f32_u32(vaddl_high_u16(u.val[p], v.val[p]));
        };
        const uint16x8x2_t a = vld2q_u16(at(src[2], x - 2));
        for (int p = 0; p < 2; ++p) a0[p] = f(vmovl_u16(vget_low_u16(a.val[p]))), a1[p] = f(vmovl_high_u16(a.val[p]));
        const uint16x4x2_t a_end = vld2_u16(at(src[2], x + 10));
        a6[0] = f(vmovl_u16(a_end.val[0])), a6[1] = f(vmovl_u16(a_end.val[1]));
        const uint16x8x2_t bu = vld2q_u16(at(src[1], x - 1)), bd = vld2q_u16(at(src[3], x - 1));
        pair(bu, bd, b0, b1, 0), pair(bu, bd, b0, b1, 1);
        const uint16x4x2_t bu_end = vld2_u16(at(src[1], x + 9)), bd_end = vld2_u16(at(src[3], x + 9));
        b5[0] = f(vaddl_u16(bu_end.val[0], bd_end.val[0])), b5[1] = f(vaddl_u16(bu_end.val[1], bd_end.val[1]));
        const uint16x8x2_t cu = vld2q_u16(at(src[0], x)), cd = vld2q_u16(at(src[4], x));
        pair(cu, cd, c0, c1, 0), pair(cu, cd, c0, c1, 1);
    }
    // A[k] = class k & 1 from lane k >> 1 on; B[k] likewise; C[k] class k.
    template <int H>
    KORVAN_INLINE float32x4_t a(int k) const {
        const int p = k & 1, m = k >> 1;
        if (H == 0) return m == 0 ? a0[p] : m == 1 ? vextq_f32(a0[p], a1[p], 1) : vextq_f32(a0[p], a1[p], 2);
        // Lanes 5..8: lane 8 is lane 2 of a6.
        return m == 0 ? a1[p] : m == 1 ? vextq_f32(a1[p], vextq_f32(a6[p], a6[p], 2), 1) : a6[p];
    }
    template <int H>
    KORVAN_INLINE float32x4_t b(int k) const {
        const int p = k & 1, m = k >> 1;
        if (H == 0) return m == 0 ? b0[p] : vextq_f32(b0[p], b1[p], 1);
        return m == 0 ? b1[p] : b5[p];
    }
    template <int H>
    KORVAN_INLINE float32x4_t c(int k) const { return H == 0 ? c0[k] : c1[k]; }
};

// Output channel c of four pixels of one class: the same operations in
// the same order as channel() above. The conversion saturates to 0 ..
// 2^32 - 1 (NaN to 0) and the narrowing stores saturate to the maximum, so
// no limit is needed: every value from max_value on rounds to or saturates
// at the maximum, as the limited one does, and values below 0 and NaN give
// 0 as the signed conversion and unsigned packs do.
template <int p, int c>
KORVAN_INLINE uint32x4_t channel4(const float32x4_t (&s)[6], const site_vectors &sv) {
#define KORVAN_HQ_MUL(k) vec::neon::mul_by_element<(18 * p + 6 * c + k) % 4>(s[k], sv.w[(18 * p + 6 * c + k) / 4])
    float32x4_t v = vaddq_f32(KORVAN_HQ_MUL(0), KORVAN_HQ_MUL(1));
    v = vaddq_f32(v, KORVAN_HQ_MUL(2));
    v = vaddq_f32(v, KORVAN_HQ_MUL(3));
    v = vaddq_f32(v, KORVAN_HQ_MUL(4));
    v = vaddq_f32(v, KORVAN_HQ_MUL(5));
#undef KORVAN_HQ_MUL
    v = vaddq_f32(v, sv.offset[p][c]);
    return vcvtnq_u32_f32(v);
}

}  // namespace neon

// Channels of one step, saturated to samples, as soon as they are formed
// (so that few registers hold results): [half][channel], half h the pixels
// of lanes 4h .. 4h + 3 of every class; 8-bit: class j lane i at byte
// 4j + i, 16-bit: in pixel order.
template <typename Depth>
struct step_channels;
template <>
struct step_channels<depth8> {
    uint8x16_t c[2][3];
};
template <>
struct step_channels<depth16> {
    uint16x8_t c[2][3];
};

struct channels3 {
    uint32x4_t v[3];
};

// The three channels of half H of class j.
template <typename Depth, int H, int j>
KORVAN_INLINE channels3 class_channels(const neon::step_samples<Depth> &in, const site_vectors &sv) {
    const float32x4_t s[6] = {in.template a<H>(j + 2),
                              vaddq_f32(in.template a<H>(j + 1), in.template a<H>(j + 3)),
                              vaddq_f32(in.template a<H>(j), in.template a<H>(j + 4)),
                              in.template b<H>(j + 1),
                              vaddq_f32(in.template b<H>(j), in.template b<H>(j + 2)),
                              in.template c<H>(j)};
    return channels3{{neon::channel4<j & 1, 0>(s, sv), neon::channel4<j & 1, 1>(s, sv), neon::channel4<j & 1, 2>(s, sv)}};
}

// Half H of a step: the classes in turn, each narrowed into the words or
// bytes of its half as soon as it is formed.
template <int H>
KORVAN_INLINE void step_half(const neon::step_samples<depth16> &in, const site_vectors &sv,
                             step_channels<depth16> &ch) {
    const channels3 even = class_channels<depth16, H, 0>(in, sv);
    const uint16x4_t w0 = vqmovn_u32(even.v[0]), w1 = vqmovn_u32(even.v[1]), w2 = vqmovn_u32(even.v[2]);
    const channels3 odd = class_channels<depth16, H, 1>(in, sv);
    // Pixel order: the narrowed words of the even and the odd class
    // interleaved (the narrowing leaves the upper half 0).
    auto zip = [](uint16x4_t e, uint32x4_t o) __attribute__((always_inline)) {
        return vzip1q_u16(vcombine_u16(e, vdup_n_u16(0)), vcombine_u16(vqmovn_u32(o), vdup_n_u16(0)));
    };
    ch.c[H][0] = zip(w0, odd.v[0]);
    ch.c[H][1] = zip(w1, odd.v[1]);
    ch.c[H][2] = zip(w2, odd.v[2]);
}

template <int H>
KORVAN_INLINE void step_half(const neon::step_samples<depth8> &in, const site_vectors &sv,
                             step_channels<depth8> &ch) {
    // Classes 0 and 1 narrowed to the low bytes, 2 and 3 to the high ones.
    auto pair = [&](auto first) __attribute__((always_inline)) {
        const channels3 a = class_channels<depth8, H, first>(in, sv);
        const uint16x4_t w0 = vqmovn_u32(a.v[0]), w1 = vqmovn_u32(a.v[1]), w2 = vqmovn_u32(a.v[2]);
        const channels3 b = class_channels<depth8, H, first + 1>(in, sv);
        return uint16x8x3_t{{vqmovn_high_u32(w0, b.v[0]), vqmovn_high_u32(w1, b.v[1]), vqmovn_high_u32(w2, b.v[2])}};
    };
    const uint16x8x3_t lo = pair(std::integral_constant<int, 0>());
    const uint8x8_t b0 = vqmovn_u16(lo.val[0]), b1 = vqmovn_u16(lo.val[1]), b2 = vqmovn_u16(lo.val[2]);
    const uint16x8x3_t hi = pair(std::integral_constant<int, 2>());
    ch.c[H][0] = vqmovn_high_u16(b0, hi.val[0]);
    ch.c[H][1] = vqmovn_high_u16(b1, hi.val[1]);
    ch.c[H][2] = vqmovn_high_u16(b2, hi.val[2]);
}

template <typename Depth>
KORVAN_INLINE step_channels<Depth> compute_step(const uint8_t *const *src, int32_t x, const site_vectors &sv) {
    const neon::step_samples<Depth> in(src, x);
    step_channels<Depth> ch;
    step_half<0>(in, sv, ch);
    step_half<1>(in, sv, ch);
    return ch;
}

namespace neon {
// Channel c of the sixteen pixels of half h of an 8-bit step in pixel
// order: pixel 4i + j from byte 4j + i.
KORVAN_INLINE uint8x16_t channel_bytes(const step_channels<depth8> &ch, int h, int c) {
    const uint8x16_t order = {0, 4, 8, 12, 1, 5, 9, 13, 2, 6, 10, 14, 3, 7, 11, 15};
    return vqtbl1q_u8(ch.c[h][c], order);
}
// Channel c of the pixels of half h of a step in pixel order, as the
// vocabulary's stores take them: sixteen bytes (8-bit) or eight words.
KORVAN_INLINE __m128i channel_vector(const step_channels<depth8> &ch, int h, int c) {
    return vreinterpretq_s64_u8(channel_bytes(ch, h, c));
}
KORVAN_INLINE __m128i channel_vector(const step_channels<depth16> &ch, int h, int c) {
    return vreinterpretq_s64_u16(ch.c[h][c]);
}
}  // namespace neon
#else
template <typename Depth>
KORVAN_INLINE step_channels<Depth> compute_step(const uint8_t *const *src, int32_t x, const site_vectors &sv) {
    constexpr int n = Depth::classes;
    // A[k]: row y at columns x + k - 2 + n * i, k = 0 .. n + 3.
    // B[k]: rows y - 1 plus y + 1 at x + k - 1, k = 0 .. n + 1.
    // C[k]: rows y - 2 plus y + 2 at x + k, k = 0 .. n - 1.
    vec::f32x8 A[n + 4], B[n + 2], C[n];
    load_row<Depth>(A, src[2], x - 2, std::make_integer_sequence<int, n + 4>());
    load_pairs<Depth>(B, src[1], src[3], x - 1, std::make_integer_sequence<int, n + 2>());
    load_pairs<Depth>(C, src[0], src[4], x, std::make_integer_sequence<int, n>());
    step_channels<Depth> ch;
    all_classes<Depth>(A, B, C, sv, ch, std::make_integer_sequence<int, n>());
    return ch;
}
#endif

KORVAN_INLINE __m128i lo128(const vec::i32x8 &v) { return vec::lo_half(v); }
KORVAN_INLINE __m128i hi128(const vec::i32x8 &v) { return vec::hi_half(v); }

// 16-bit channel words of pixels x .. x + 7 and x + 8 .. x + 15 from the
// even-column and odd-column classes.
struct words16 {
    __m128i lo, hi;
};
KORVAN_INLINE words16 interleave_words(const vec::i32x8 &even, const vec::i32x8 &odd) {
    const __m128i e = vec::packus32(lo128(even), hi128(even));
    const __m128i o = vec::packus32(lo128(odd), hi128(odd));
    return words16{vec::unpacklo16(e, o), vec::unpackhi16(e, o)};
}

// Byte p of a 16-pixel run packed from four classes: pixel p = 4i + j
// comes from lane i of class j, which the packing puts at byte 4j + i.
struct class4_order {
    static constexpr int byte(int p) { return 4 * (p % 4) + p / 4; }
};

// 8-bit channel bytes of pixels x .. x + 15 (lo) and x + 16 .. x + 31 (hi)
// from the four classes, in class4_order.
struct bytes32 {
    __m128i lo, hi;
};
KORVAN_INLINE bytes32 pack_classes(const vec::i32x8 (&k)[4]) {
    auto half = [&](auto part) {
        return vec::packus16(vec::packus32(part(k[0]), part(k[1])), vec::packus32(part(k[2]), part(k[3])));
    };
    return bytes32{half(lo128), half(hi128)};
}

// ---- Output formats --------------------------------------------------------
// Each gives its depth, its planes and bytes per pixel, and stores one step.

template <typename Depth>
KORVAN_INLINE bytes32 channel_bytes(const step_channels<Depth> &ch, int c) {
    const vec::i32x8 k[4] = {ch.c[0][c], ch.c[1][c], ch.c[2][c], ch.c[3][c]};
    return pack_classes(k);
}

#if defined(__AVX2__)
// The bytes of channel_bytes in one 256-bit vector, pixels x .. x + 15 in
// lane 0 and x + 16 .. x + 31 in lane 1 (simd/vec.h): the packs work within
// each 128-bit lane, so packing the four classes whole gives lane i the
// pixels of lanes 4i .. 4i + 3 of every class, in class4_order.
template <typename Depth>
KORVAN_INLINE __m256i channel_bytes_wide(const step_channels<Depth> &ch, int c) {
    return _mm256_packus_epi16(_mm256_packus_epi32(ch.c[0][c], ch.c[1][c]),
                               _mm256_packus_epi32(ch.c[2][c], ch.c[3][c]));
}
#endif

struct out_yugp {
    using depth = depth16;
    static constexpr int planes = 3, pixel_bytes = 2;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
#if defined(__ARM_NEON)
        auto half = [&](auto h) __attribute__((always_inline)) {
            for (int c = 0; c < 3; ++c)
                store16<store_kind::ordinary>(dst[c] + 2 * intptr_t(x) + 16 * h, neon::channel_vector(ch, h, c));
        };
        half(std::integral_constant<int, 0>());
        half(std::integral_constant<int, 1>());
#else
        for (int c = 0; c < 3; ++c) {
            const words16 w = interleave_words(ch.c[0][c], ch.c[1][c]);
            uint8_t *d = dst[c] + 2 * intptr_t(x);
            store16<store_kind::ordinary>(d, w.lo);
            store16<store_kind::ordinary>(d + 16, w.hi);
        }
#endif
    }
};

// Words B, G, R, 65535 per pixel.
struct out_rgb6 {
    using depth = depth16;
    static constexpr int planes = 1, pixel_bytes = 8;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
#if defined(__ARM_NEON)
        auto half = [&](auto h) __attribute__((always_inline)) {
            store_rgba16<store_regs::allocated>(dst[0] + 8 * intptr_t(x) + 64 * h, neon::channel_vector(ch, h, 2),
                                                neon::channel_vector(ch, h, 1), neon::channel_vector(ch, h, 0),
                                                vec::set1_16<__m128i>(-1));
        };
        half(std::integral_constant<int, 0>());
        half(std::integral_constant<int, 1>());
#else
        const words16 b = interleave_words(ch.c[0][2], ch.c[1][2]);
        const words16 g = interleave_words(ch.c[0][1], ch.c[1][1]);
        const words16 r = interleave_words(ch.c[0][0], ch.c[1][0]);
        uint8_t *d = dst[0] + 8 * intptr_t(x);
        rgb6_format::store_words<store_kind::ordinary>(d, b.lo, g.lo, r.lo);
        rgb6_format::store_words<store_kind::ordinary>(d + 64, b.hi, g.hi, r.hi);
#endif
    }
};

struct out_yu8p {
    using depth = depth8;
    static constexpr int planes = 3, pixel_bytes = 1;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
#if defined(__ARM_NEON)
        auto half = [&](auto h) __attribute__((always_inline)) {
            for (int c = 0; c < 3; ++c)
                store16<store_kind::ordinary>(dst[c] + x + 16 * h, neon::channel_vector(ch, h, c));
        };
        half(std::integral_constant<int, 0>());
        half(std::integral_constant<int, 1>());
#elif defined(__AVX2__)
        __m256i v[3] = {channel_bytes_wide(ch, 0), channel_bytes_wide(ch, 1), channel_bytes_wide(ch, 2)};
        to_pixel_order<class4_order>(v[0], v[1], v[2]);
        for (int c = 0; c < 3; ++c) _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst[c] + x), v[c]);
#else
        bytes32 v[3] = {channel_bytes(ch, 0), channel_bytes(ch, 1), channel_bytes(ch, 2)};
        to_pixel_order<class4_order>(v[0].lo, v[1].lo, v[2].lo);
        to_pixel_order<class4_order>(v[0].hi, v[1].hi, v[2].hi);
        for (int c = 0; c < 3; ++c) {
            store16<store_kind::ordinary>(dst[c] + x, v[c].lo);
            store16<store_kind::ordinary>(dst[c] + x + 16, v[c].hi);
        }
#endif
    }
};

// Packed 8-bit pixels: bytes B, G, R (and 255 for "BGR4") per pixel, each
// group of sixteen pixels stored by the format's block store.
template <class Format>
struct out_packed8 {
    using depth = depth8;
    static constexpr int planes = 1, pixel_bytes = Format::bytes_per_pixel;
    static KORVAN_INLINE void store(uint8_t *const *dst, int32_t x, const step_channels<depth> &ch) {
        uint8_t *d = dst[0] + pixel_bytes * intptr_t(x);
#if defined(__ARM_NEON)
        // Interleaving stores of sixteen pixels.
        auto half = [&](auto h) __attribute__((always_inline)) {
            const __m128i b = neon::channel_vector(ch, h, 2), g = neon::channel_vector(ch, h, 1),
                          r = neon::channel_vector(ch, h, 0);
            if constexpr (pixel_bytes == 4)
                store_rgba4<store_regs::allocated>(d + 64 * h, b, g, r, vec::set1_8<__m128i>(-1));
            else
                store_rgb3<store_regs::allocated>(d + 48 * h, b, g, r);
        };
        half(std::integral_constant<int, 0>());
        half(std::integral_constant<int, 1>());
#elif defined(__AVX2__)
        Format::template store_bytes<store_kind::ordinary, class4_order>(d, channel_bytes_wide(ch, 2),
                                                                         channel_bytes_wide(ch, 1),
                                                                         channel_bytes_wide(ch, 0));
#else
        const bytes32 b = channel_bytes(ch, 2), g = channel_bytes(ch, 1), r = channel_bytes(ch, 0);
        Format::template store_bytes<store_kind::ordinary, class4_order>(d, b.lo, g.lo, r.lo);
        Format::template store_bytes<store_kind::ordinary, class4_order>(d + 16 * pixel_bytes, b.hi, g.hi, r.hi);
#endif
    }
};
using out_bgr4 = out_packed8<bgr4_format>;
using out_bgr3 = out_packed8<bgr3_format>;

// ---- The row function --------------------------------------------------------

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

// A step at x whose loads would pass the row's start or end: columns
// x - 2 .. x + reach (at most up to w - 1) of the five rows copied to the
// stack, zero-padded on both sides, and the step run there.
template <typename Out>
void staged_step(int32_t w, const hq_row_record *rec, const site_vectors &sv, int32_t x) {
    using depth = typename Out::depth;
    using geo = geometry<depth>;
    constexpr int columns = (geo::reach + 3 + 15) / 16 * 16;
    constexpr int lead = (depth::lead_bytes + 15) / 16 * 16;
    const int32_t copied = w - x + 2 < columns ? w - x + 2 : columns;
    alignas(16) uint8_t rows[5][lead + columns * depth::sample_bytes];
    const uint8_t *staged[5];
    for (int r = 0; r < 5; ++r) {
        memset(rows[r], 0, sizeof rows[r]);
        memcpy(rows[r] + lead, rec->src[r] + intptr_t(x - 2) * depth::sample_bytes,
               size_t(copied) * depth::sample_bytes);
        staged[r] = rows[r] + lead;
    }
    Out::store(rec->dst, x, compute_step<depth>(staged, 2, sv));
}

// Pixels 2 .. w - 3 of a row at least min_width wide.
template <typename Out>
void row_steps(int32_t w, const hq_row_record *rec, const hq_coef_block *block) {
    using depth = typename Out::depth;
    using geo = geometry<depth>;
    alignas(32) site_vectors sv;
    broadcast_sites<depth>(block, &sv);
    const int32_t last = w - geo::step - 2;
    int32_t x = 2;
    // Loads that begin before their sample would reach before column 0 in
    // the first step, which therefore runs on a copy. The steps after it
    // start at multiples of the step (recomputing two pixels of the first
    // with the same values), so that with an aligned row start their
    // stores do not straddle cache lines.
    if constexpr (depth::lead_bytes > 0) {
        if (x < last) {
            staged_step<Out>(w, rec, sv, x);
            x = geo::step;
        }
    }
    // The record's addresses in locals: the stores could otherwise change
    // the record, for all the compiler knows, and every step would reload them.
    const hq_row_record r = *rec;
    for (; x < w - geo::reach; x += geo::step) Out::store(r.dst, x, compute_step<depth>(r.src, x, sv));
    for (; x < last; x += geo::step) staged_step<Out>(w, rec, sv, x);
    staged_step<Out>(w, rec, sv, last);
}

template <typename Out>
void hq_row(int32_t w, const hq_row_record *rec, const hq_coef_block *block) {
    using depth = typename Out::depth;
    constexpr int min_width = geometry<depth>::min_width;
    if (w >= min_width) {
        row_steps<Out>(w, rec, block);
    } else {
        // A narrow row: its columns, zero-padded to min_width, on the stack;
        // the steps run there, then pixels 2 .. w - 3 are copied out.
        alignas(16) uint8_t src[5][min_width * depth::sample_bytes];
        alignas(16) uint8_t out[Out::planes][min_width * Out::pixel_bytes];
        hq_row_record staged;
        for (int r = 0; r < 5; ++r) {
            memset(src[r], 0, sizeof src[r]);
            memcpy(src[r], rec->src[r], size_t(w) * depth::sample_bytes);
            staged.src[r] = src[r];
        }
        for (int p = 0; p < 3; ++p) staged.dst[p] = out[p < Out::planes ? p : 0];
        row_steps<Out>(min_width, &staged, block);
        copy_pixels<Out>(rec->dst, staged.dst, 2, w - 4);
    }
    copy_row_ends<Out>(rec->dst, w);
}

}  // namespace hq
}  // namespace korvan
