// One vocabulary of integer vector operations over 128-bit vectors and, in
// module variants built with AVX2 or AVX-512 BW, 256-bit and 512-bit ones,
// so that a kernel written once as a template over its vector type V serves
// every width.
//
// A 256-bit vector is two 128-bit lanes side by side (a 512-bit one four),
// and every operation here works within each lane exactly as the 128-bit
// one does on that lane (shifts across bytes, byte shuffles, packs and
// unpacks included). A kernel that loads columns x .. x+15 into lane 0 and
// x+16 .. x+31 into lane 1 thus computes, lane by lane, the very bytes its
// 128-bit form computes for each run of sixteen columns. Only loads and
// stores see all lanes.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/vector_io.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace vec {

template <typename V>
struct width;
template <>
struct width<__m128i> {
    static constexpr int bytes = 16;
};
#if defined(__AVX2__)
template <>
struct width<__m256i> {
    static constexpr int bytes = 32;
};
#endif
#if defined(__AVX512BW__)
template <>
struct width<__m512i> {
    static constexpr int bytes = 64;
};
#endif
// The widest integer vector of the variant being built.
#if defined(__AVX512BW__)
using widest = __m512i;
#elif defined(__AVX2__)
using widest = __m256i;
#else
using widest = __m128i;
#endif

template <typename V>
constexpr int bytes_of = width<V>::bytes;

// ---- Constants and loads -------------------------------------------------

template <typename V>
KORVAN_INLINE V zero();
template <typename V>
KORVAN_INLINE V set1_8(int8_t x);
template <typename V>
KORVAN_INLINE V set1_16(int16_t x);
template <typename V>
KORVAN_INLINE V set1_32(int32_t x);
// A 128-bit value in every lane.
template <typename V>
KORVAN_INLINE V each_lane(__m128i x);
template <typename V>
KORVAN_INLINE V load(const uint8_t *p);

template <>
KORVAN_INLINE __m128i zero<__m128i>() { return _mm_setzero_si128(); }
template <>
KORVAN_INLINE __m128i set1_8<__m128i>(int8_t x) { return _mm_set1_epi8(x); }
template <>
KORVAN_INLINE __m128i set1_16<__m128i>(int16_t x) { return _mm_set1_epi16(x); }
template <>
KORVAN_INLINE __m128i set1_32<__m128i>(int32_t x) { return _mm_set1_epi32(x); }
template <>
KORVAN_INLINE __m128i each_lane<__m128i>(__m128i x) { return x; }
template <>
KORVAN_INLINE __m128i load<__m128i>(const uint8_t *p) { return load16(p); }

#if defined(__AVX2__)
template <>
KORVAN_INLINE __m256i zero<__m256i>() { return _mm256_setzero_si256(); }
template <>
KORVAN_INLINE __m256i set1_8<__m256i>(int8_t x) { return _mm256_set1_epi8(x); }
template <>
KORVAN_INLINE __m256i set1_16<__m256i>(int16_t x) { return _mm256_set1_epi16(x); }
template <>
KORVAN_INLINE __m256i set1_32<__m256i>(int32_t x) { return _mm256_set1_epi32(x); }
template <>
KORVAN_INLINE __m256i each_lane<__m256i>(__m128i x) { return _mm256_broadcastsi128_si256(x); }
template <>
KORVAN_INLINE __m256i load<__m256i>(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}
#endif

#if defined(__AVX512BW__)
template <>
KORVAN_INLINE __m512i zero<__m512i>() { return _mm512_setzero_si512(); }
template <>
KORVAN_INLINE __m512i set1_8<__m512i>(int8_t x) { return _mm512_set1_epi8(x); }
template <>
KORVAN_INLINE __m512i set1_16<__m512i>(int16_t x) { return _mm512_set1_epi16(x); }
template <>
KORVAN_INLINE __m512i set1_32<__m512i>(int32_t x) { return _mm512_set1_epi32(x); }
template <>
KORVAN_INLINE __m512i each_lane<__m512i>(__m128i x) { return _mm512_broadcast_i32x4(x); }
template <>
KORVAN_INLINE __m512i load<__m512i>(const uint8_t *p) { return _mm512_loadu_si512(p); }
#endif

// ---- Lane-wise operations --------------------------------------------------

// Each operation in every width: KORVAN_VEC_256(...) keeps its text only
// in variants built with AVX2, KORVAN_VEC_512(...) only in those built with
// AVX-512 BW.
#if defined(__AVX2__)
#define KORVAN_VEC_256(...) __VA_ARGS__
#else
#define KORVAN_VEC_256(...)
#endif
#if defined(__AVX512BW__)
#define KORVAN_VEC_512(...) __VA_ARGS__
#else
#define KORVAN_VEC_512(...)
#endif

#define KORVAN_VEC_BINARY_BITS(name, op)                                                    \
    KORVAN_INLINE __m128i name(__m128i a, __m128i b) { return _mm_##op##_si128(a, b); }      \
    KORVAN_VEC_256(KORVAN_INLINE __m256i name(__m256i a, __m256i b) { return _mm256_##op##_si256(a, b); }) \
    KORVAN_VEC_512(KORVAN_INLINE __m512i name(__m512i a, __m512i b) { return _mm512_##op##_si512(a, b); })
#define KORVAN_VEC_BINARY(name, op)                                                         \
    KORVAN_INLINE __m128i name(__m128i a, __m128i b) { return _mm_##op(a, b); }              \
    KORVAN_VEC_256(KORVAN_INLINE __m256i name(__m256i a, __m256i b) { return _mm256_##op(a, b); }) \
    KORVAN_VEC_512(KORVAN_INLINE __m512i name(__m512i a, __m512i b) { return _mm512_##op(a, b); })

// Shifts by a constant count N: of each 16- or 32-bit element, or of the
// bytes of each lane (bytes_down towards byte 0, bytes_up away from it).
#define KORVAN_VEC_SHIFT(name, op128, op256, op512)                                         \
    template <int N>                                                                       \
    KORVAN_INLINE __m128i name(__m128i a) { return op128(a, N); }                            \
    KORVAN_VEC_256(template <int N> KORVAN_INLINE __m256i name(__m256i a) { return op256(a, N); }) \
    KORVAN_VEC_512(template <int N> KORVAN_INLINE __m512i name(__m512i a) { return op512(a, N); })

KORVAN_VEC_BINARY(add8, add_epi8)
KORVAN_VEC_BINARY(add16, add_epi16)
KORVAN_VEC_BINARY(add32, add_epi32)
KORVAN_VEC_BINARY(sub16, sub_epi16)
KORVAN_VEC_BINARY(sub32, sub_epi32)
KORVAN_VEC_BINARY(adds_i16, adds_epi16)
KORVAN_VEC_BINARY(adds_u8, adds_epu8)
KORVAN_VEC_BINARY(subs_u8, subs_epu8)
KORVAN_VEC_BINARY(subs_u16, subs_epu16)
KORVAN_VEC_BINARY(avg_u8, avg_epu8)
KORVAN_VEC_BINARY(min_u8, min_epu8)
KORVAN_VEC_BINARY(max_u8, max_epu8)
KORVAN_VEC_BINARY(min_i16, min_epi16)
KORVAN_VEC_BINARY(max_i16, max_epi16)
KORVAN_VEC_BINARY_BITS(bit_and, and)
KORVAN_VEC_BINARY_BITS(bit_or, or)
KORVAN_VEC_BINARY_BITS(bit_xor, xor)
KORVAN_VEC_BINARY(maddubs, maddubs_epi16)
KORVAN_VEC_BINARY(madd16, madd_epi16)
KORVAN_VEC_BINARY(mullo16, mullo_epi16)
KORVAN_VEC_BINARY(mulhi_u16, mulhi_epu16)
// (a x b + 16384) >> 15 of each signed 16-bit element. NEON's rounding
// doubling multiply-high gives the same for every pair but one: it
// saturates -32768 x -32768 to 32767 where x86 wraps to -32768. Callers
// keep one operand above -32768.
#if defined(__ARM_NEON)
KORVAN_INLINE __m128i mulhrs_i16(__m128i a, __m128i b) {
    return vreinterpretq_s64_s16(vqrdmulhq_s16(vreinterpretq_s16_s64(a), vreinterpretq_s16_s64(b)));
}
#else
KORVAN_VEC_BINARY(mulhrs_i16, mulhrs_epi16)
#endif
KORVAN_VEC_BINARY(packus16, packus_epi16)
KORVAN_VEC_BINARY(packus32, packus_epi32)
KORVAN_VEC_BINARY(packs32, packs_epi32)
KORVAN_VEC_BINARY(unpacklo8, unpacklo_epi8)
KORVAN_VEC_BINARY(unpackhi8, unpackhi_epi8)
KORVAN_VEC_BINARY(unpacklo16, unpacklo_epi16)
KORVAN_VEC_BINARY(unpackhi16, unpackhi_epi16)
KORVAN_VEC_BINARY(unpacklo32, unpacklo_epi32)
KORVAN_VEC_BINARY(unpackhi32, unpackhi_epi32)
KORVAN_VEC_BINARY(shuffle8, shuffle_epi8)

KORVAN_VEC_SHIFT(srai16, _mm_srai_epi16, _mm256_srai_epi16, _mm512_srai_epi16)
KORVAN_VEC_SHIFT(srai32, _mm_srai_epi32, _mm256_srai_epi32, _mm512_srai_epi32)
KORVAN_VEC_SHIFT(srli16, _mm_srli_epi16, _mm256_srli_epi16, _mm512_srli_epi16)
KORVAN_VEC_SHIFT(slli16, _mm_slli_epi16, _mm256_slli_epi16, _mm512_slli_epi16)
KORVAN_VEC_SHIFT(bytes_down, _mm_srli_si128, _mm256_srli_si256, _mm512_bsrli_epi128)
KORVAN_VEC_SHIFT(bytes_up, _mm_slli_si128, _mm256_slli_si256, _mm512_bslli_epi128)

KORVAN_INLINE __m128i cmpeq8(__m128i a, __m128i b) { return _mm_cmpeq_epi8(a, b); }
KORVAN_INLINE __m128i blendv8(__m128i a, __m128i b, __m128i mask) { return _mm_blendv_epi8(a, b, mask); }
KORVAN_INLINE __m128i abs16(__m128i a) { return _mm_abs_epi16(a); }
// Bytes N .. N+15 of the pair lo, hi in each lane.
template <int N>
KORVAN_INLINE __m128i align_bytes(__m128i hi, __m128i lo) { return _mm_alignr_epi8(hi, lo, N); }
KORVAN_VEC_256(
KORVAN_INLINE __m256i cmpeq8(__m256i a, __m256i b) { return _mm256_cmpeq_epi8(a, b); }
KORVAN_INLINE __m256i blendv8(__m256i a, __m256i b, __m256i mask) { return _mm256_blendv_epi8(a, b, mask); }
KORVAN_INLINE __m256i abs16(__m256i a) { return _mm256_abs_epi16(a); }
template <int N>
KORVAN_INLINE __m256i align_bytes(__m256i hi, __m256i lo) { return _mm256_alignr_epi8(hi, lo, N); })
// AVX-512 compares give masks and blends take them: the byte masks of the
// narrower forms are turned into masks and back.
KORVAN_VEC_512(
KORVAN_INLINE __m512i cmpeq8(__m512i a, __m512i b) { return _mm512_movm_epi8(_mm512_cmpeq_epi8_mask(a, b)); }
KORVAN_INLINE __m512i blendv8(__m512i a, __m512i b, __m512i mask) {
    return _mm512_mask_blend_epi8(_mm512_movepi8_mask(mask), a, b);
}
KORVAN_INLINE __m512i abs16(__m512i a) { return _mm512_abs_epi16(a); }
template <int N>
KORVAN_INLINE __m512i align_bytes(__m512i hi, __m512i lo) { return _mm512_alignr_epi8(hi, lo, N); })

#undef KORVAN_VEC_BINARY
#undef KORVAN_VEC_BINARY_BITS
#undef KORVAN_VEC_SHIFT
#undef KORVAN_VEC_256
#undef KORVAN_VEC_512

// ---- Byte differences and comparisons ------------------------------------

// |a - b| of unsigned bytes, and bytes where a <= b (unsigned): one NEON
// instruction each, two or three from the saturating and min/max
// operations elsewhere.
#if defined(__ARM_NEON)
KORVAN_INLINE __m128i absdiff_u8(__m128i a, __m128i b) {
    return vreinterpretq_s64_u8(vabdq_u8(vreinterpretq_u8_s64(a), vreinterpretq_u8_s64(b)));
}
KORVAN_INLINE __m128i cmple_u8(__m128i a, __m128i b) {
    return vreinterpretq_s64_u8(vcleq_u8(vreinterpretq_u8_s64(a), vreinterpretq_u8_s64(b)));
}
#else
template <typename V>
KORVAN_INLINE V absdiff_u8(V a, V b) {
    return bit_or(subs_u8(a, b), subs_u8(b, a));
}
template <typename V>
KORVAN_INLINE V cmple_u8(V a, V b) {
    return cmpeq8(max_u8(a, b), b);
}
#endif

// ---- Widening byte sums -------------------------------------------------------

// Per 16-bit element i of each lane: bytes i of a and b (bytes 8 + i when
// High), as a + b, a - b (signed) or a alone.
#if defined(__ARM_NEON)
template <bool High>
KORVAN_INLINE __m128i widen_add_u8(__m128i a, __m128i b) {
    const uint8x16_t x = vreinterpretq_u8_s64(a), y = vreinterpretq_u8_s64(b);
    return vreinterpretq_s64_u16(High ? vaddl_high_u8(x, y) : vaddl_u8(vget_low_u8(x), vget_low_u8(y)));
}
template <bool High>
KORVAN_INLINE __m128i widen_sub_u8(__m128i a, __m128i b) {
    const uint8x16_t x = vreinterpretq_u8_s64(a), y = vreinterpretq_u8_s64(b);
    return vreinterpretq_s64_u16(High ? vsubl_high_u8(x, y) : vsubl_u8(vget_low_u8(x), vget_low_u8(y)));
}
template <bool High>
KORVAN_INLINE __m128i widen_u8(__m128i a) {
    const uint8x16_t x = vreinterpretq_u8_s64(a);
    return vreinterpretq_s64_u16(High ? vmovl_high_u8(x) : vmovl_u8(vget_low_u8(x)));
}
#else
// Bytes of a and b interleaved and summed in pairs by the byte multiply-add
// with the weights 1 and 1 or 1 and -1.
template <bool High, typename V>
KORVAN_INLINE V interleave8(V a, V b) {
    return High ? unpackhi8(a, b) : unpacklo8(a, b);
}
template <bool High, typename V>
KORVAN_INLINE V widen_add_u8(V a, V b) {
    return maddubs(interleave8<High>(a, b), set1_16<V>(0x0101));
}
template <bool High, typename V>
KORVAN_INLINE V widen_sub_u8(V a, V b) {
    return maddubs(interleave8<High>(a, b), set1_16<V>(int16_t(0xFF01)));
}
template <bool High, typename V>
KORVAN_INLINE V widen_u8(V a) {
    return interleave8<High>(a, zero<V>());
}
#endif

#if defined(__ARM_NEON)
// ---- NEON widening multiply-accumulates and narrowing shifts ----------------

// NEON only, for kernel steps specialised to it. High picks the upper half
// of the elements of the narrow operand.

// The unsigned bytes (words) of a, widened to 16-bit (32-bit) elements and
// shifted left by N.
template <bool High, int N>
KORVAN_INLINE __m128i widen_shl_u8(__m128i a) {
    const uint8x16_t x = vreinterpretq_u8_s64(a);
    return vreinterpretq_s64_u16(High ? vshll_high_n_u8(x, N) : vshll_n_u8(vget_low_u8(x), N));
}
template <bool High, int N>
KORVAN_INLINE __m128i widen_shl_u16(__m128i a) {
    const uint16x8_t x = vreinterpretq_u16_s64(a);
    return vreinterpretq_s64_u32(High ? vshll_high_n_u16(x, N) : vshll_n_u16(vget_low_u16(x), N));
}
// acc + K x a per 16-bit (32-bit) element of acc, a's elements signed bytes
// (words); products and sums wrap.
template <bool High, int K>
KORVAN_INLINE __m128i mla_widen_i8(__m128i acc, __m128i a) {
    static_assert(K >= -128 && K <= 127, "a byte coefficient");
    const int16x8_t s = vreinterpretq_s16_s64(acc);
    const int8x16_t x = vreinterpretq_s8_s64(a);
    return vreinterpretq_s64_s16(High ? vmlal_high_s8(s, x, vdupq_n_s8(int8_t(K)))
                                      : vmlal_s8(s, vget_low_s8(x), vdup_n_s8(int8_t(K))));
}
template <bool High, int K>
KORVAN_INLINE __m128i mla_widen_i16(__m128i acc, __m128i a) {
    static_assert(K >= -32768 && K <= 32767, "a word coefficient");
    const int32x4_t s = vreinterpretq_s32_s64(acc);
    const int16x8_t x = vreinterpretq_s16_s64(a);
    return vreinterpretq_s64_s32(High ? vmlal_high_n_s16(s, x, int16_t(K))
                                      : vmlal_n_s16(s, vget_low_s16(x), int16_t(K)));
}
// The signed 16-bit (32-bit) elements of lo, then those of hi, shifted
// right arithmetically by N and saturated to unsigned 8 (16) bits.
template <int N>
KORVAN_INLINE __m128i narrow_srai_sat_u8(__m128i lo, __m128i hi) {
    return vreinterpretq_s64_u8(
        vqshrun_high_n_s16(vqshrun_n_s16(vreinterpretq_s16_s64(lo), N), vreinterpretq_s16_s64(hi), N));
}
template <int N>
KORVAN_INLINE __m128i narrow_srai_sat_u16(__m128i lo, __m128i hi) {
    return vreinterpretq_s64_u16(
        vqshrun_high_n_s32(vqshrun_n_s32(vreinterpretq_s32_s64(lo), N), vreinterpretq_s32_s64(hi), N));
}
// a + b of each unsigned 16-bit element of a and signed one of b, saturated
// to 0..65535 (usqadd).
KORVAN_INLINE __m128i adds_u16_i16(__m128i a, __m128i b) {
    return vreinterpretq_s64_u16(vsqaddq_u16(vreinterpretq_u16_s64(a), vreinterpretq_s16_s64(b)));
}
// floor(K x a / 32768) of each signed 16-bit element: the doubling
// multiply-high, which saturates only -32768 x -32768.
template <int K>
KORVAN_INLINE __m128i mulhi_q15(__m128i a) {
    static_assert(K > -32768 && K <= 32767, "a coefficient that cannot saturate");
    return vreinterpretq_s64_s16(vqdmulhq_n_s16(vreinterpretq_s16_s64(a), int16_t(K)));
}
#endif

// ---- Stores of lane-wise results --------------------------------------------

// Stores N vectors of a block in which each lane covers its own run of
// pixels: the N lanes 0 are bytes 0 .. 16N-1 of the block at dst, the N
// lanes 1 (wider vectors) the next 16N bytes, and so on. Streaming stores need dst
// 16-byte aligned, and are issued 16 bytes at a time so that they do not
// need more. The loops are unrolled: a loop left in place would keep the
// lanes in memory and read them back.
template <store_kind Kind, int N>
KORVAN_INLINE void store_lanes(uint8_t *dst, const __m128i (&v)[N]) {
#pragma GCC unroll 8
    for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * k, v[k]);
}

#if defined(__AVX2__)
template <store_kind Kind, int N>
KORVAN_INLINE void store_lanes(uint8_t *dst, const __m256i (&v)[N]) {
    if constexpr (Kind == store_kind::streaming) {
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * k, _mm256_castsi256_si128(v[k]));
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * (N + k), _mm256_extracti128_si256(v[k], 1));
    } else {
        // Lanes paired into 32-byte stores: lane j of the flattened list
        // (all lanes 0, then all lanes 1) is lane j / N of vector j % N.
        auto lane_pair = [&](int j) {
            const __m256i a = v[j % N], b = v[(j + 1) % N];
            const bool a_high = j >= N, b_high = j + 1 >= N;
            // Selector: low 128 bits from a's lane, high from b's lane.
            if (!a_high && !b_high) return _mm256_permute2x128_si256(a, b, 0x20);
            if (!a_high && b_high) return _mm256_permute2x128_si256(a, b, 0x30);
            return _mm256_permute2x128_si256(a, b, 0x31);
        };
#pragma GCC unroll 8
        for (int j = 0; j < 2 * N; j += 2)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 16 * j), lane_pair(j));
    }
}
#endif

#if defined(__AVX512BW__)
template <store_kind Kind, int N>
KORVAN_INLINE void store_lanes(uint8_t *dst, const __m512i (&v)[N]) {
    if constexpr (Kind == store_kind::ordinary && N == 4) {
        // The 4 x 4 lanes transposed: output vector L holds lane L of v[0..3].
        const __m512i t0 = _mm512_shuffle_i64x2(v[0], v[1], 0x44), t1 = _mm512_shuffle_i64x2(v[0], v[1], 0xEE);
        const __m512i t2 = _mm512_shuffle_i64x2(v[2], v[3], 0x44), t3 = _mm512_shuffle_i64x2(v[2], v[3], 0xEE);
        _mm512_storeu_si512(dst, _mm512_shuffle_i64x2(t0, t2, 0x88));
        _mm512_storeu_si512(dst + 64, _mm512_shuffle_i64x2(t0, t2, 0xDD));
        _mm512_storeu_si512(dst + 128, _mm512_shuffle_i64x2(t1, t3, 0x88));
        _mm512_storeu_si512(dst + 192, _mm512_shuffle_i64x2(t1, t3, 0xDD));
    } else {
        // 16 bytes at a time (streaming stores need no more alignment).
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * k, _mm512_extracti32x4_epi32(v[k], 0));
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * (N + k), _mm512_extracti32x4_epi32(v[k], 1));
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * (2 * N + k), _mm512_extracti32x4_epi32(v[k], 2));
#pragma GCC unroll 8
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * (3 * N + k), _mm512_extracti32x4_epi32(v[k], 3));
    }
}
#endif

}  // namespace vec
}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
