// Single-precision vectors of four and eight lanes, and the 32-bit integer
// vectors they convert from and to, for kernels written once for every
// target: f32x4 is four floats, f32x8 eight (two 128-bit lanes of four),
// i32x8 eight 32-bit integers; four 32-bit integers are an __m128i as in
// simd/vec.h.
//
// x86 builds use the AVX types and intrinsics. AArch64 builds use NEON
// directly, an eight-lane vector being a pair of four-lane registers, so
// that no value goes through memory between operations. Every operation
// rounds as IEEE single precision does (round to nearest even, no fused
// multiply-add: kernels are built with -ffp-contract=off), so both give
// the same bits. Where the targets' instructions differ, on NaN and on
// values outside the 32-bit range, the operations below say what callers
// keep to.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace vec {

#if defined(__ARM_NEON)

using f32x4 = float32x4_t;
struct f32x8 {
    float32x4_t h[2];
};
struct i32x8 {
    int32x4_t h[2];
};

namespace neon {
KORVAN_INLINE int32x4_t s32(__m128i v) { return vreinterpretq_s32_s64(v); }
KORVAN_INLINE __m128i m128i(int32x4_t v) { return vreinterpretq_s64_s32(v); }
}  // namespace neon

// An operation of four-lane registers on both halves of eight-lane vectors.
#define KORVAN_F32_BINARY(name, op)                                                                   \
    KORVAN_INLINE f32x4 name(f32x4 a, f32x4 b) { return op(a, b); }                                 \
    KORVAN_INLINE f32x8 name(const f32x8 &a, const f32x8 &b) {                                       \
        return f32x8{{op(a.h[0], b.h[0]), op(a.h[1], b.h[1])}};                                      \
    }
KORVAN_INLINE float32x4_t and_f32(float32x4_t a, float32x4_t b) {
    return vreinterpretq_f32_u32(vandq_u32(vreinterpretq_u32_f32(a), vreinterpretq_u32_f32(b)));
}
KORVAN_F32_BINARY(add, vaddq_f32)
KORVAN_F32_BINARY(sub, vsubq_f32)
KORVAN_F32_BINARY(mul, vmulq_f32)
// min and max: NEON's give NaN when either operand is NaN, x86's their
// second operand, so the two agree when the first operand is never NaN.
KORVAN_F32_BINARY(min, vminq_f32)
KORVAN_F32_BINARY(max, vmaxq_f32)
KORVAN_F32_BINARY(bit_and, and_f32)
#undef KORVAN_F32_BINARY

template <typename F>
KORVAN_INLINE F splat(float v);
template <>
KORVAN_INLINE f32x4 splat<f32x4>(float v) { return vdupq_n_f32(v); }
template <>
KORVAN_INLINE f32x8 splat<f32x8>(float v) { return f32x8{{vdupq_n_f32(v), vdupq_n_f32(v)}}; }

KORVAN_INLINE f32x8 join(f32x4 lo, f32x4 hi) { return f32x8{{lo, hi}}; }
KORVAN_INLINE i32x8 join(__m128i lo, __m128i hi) { return i32x8{{neon::s32(lo), neon::s32(hi)}}; }
KORVAN_INLINE __m128i lo_half(const i32x8 &v) { return neon::m128i(v.h[0]); }
KORVAN_INLINE __m128i hi_half(const i32x8 &v) { return neon::m128i(v.h[1]); }

// Element E of each lane of four in all of that lane.
template <int E>
KORVAN_INLINE f32x8 dup_in_lanes(const f32x8 &v) {
    return f32x8{{vdupq_laneq_f32(v.h[0], E), vdupq_laneq_f32(v.h[1], E)}};
}

KORVAN_INLINE f32x8 load_f32x8(const float *p) { return f32x8{{vld1q_f32(p), vld1q_f32(p + 4)}}; }
KORVAN_INLINE i32x8 load_i32x8(const uint8_t *p) {
    return i32x8{{vreinterpretq_s32_u8(vld1q_u8(p)), vreinterpretq_s32_u8(vld1q_u8(p + 16))}};
}
// Each 32-bit element AND a constant.
KORVAN_INLINE i32x8 and_i32(const i32x8 &v, int32_t mask) {
    const int32x4_t m = vdupq_n_s32(mask);
    return i32x8{{vandq_s32(v.h[0], m), vandq_s32(v.h[1], m)}};
}

KORVAN_INLINE f32x4 to_f32(__m128i v) { return vcvtq_f32_s32(neon::s32(v)); }
KORVAN_INLINE f32x8 to_f32(const i32x8 &v) { return f32x8{{vcvtq_f32_s32(v.h[0]), vcvtq_f32_s32(v.h[1])}}; }
// The low 16 bits of each element come from a load that de-interleaves them
// (the first of its two registers); the low bytes by a mask, which takes
// fewer instructions than a four-way de-interleave and its moves.
namespace neon {
KORVAN_INLINE f32x8 to_f32(uint32x4_t lo, uint32x4_t hi) { return f32x8{{vcvtq_f32_u32(lo), vcvtq_f32_u32(hi)}}; }
KORVAN_INLINE uint16x8_t low_words(const uint8_t *p) {
    return vld2q_u16(reinterpret_cast<const uint16_t *>(p)).val[0];
}
KORVAN_INLINE i32x8 low_bytes(const uint8_t *p) { return and_i32(load_i32x8(p), 0xFF); }
// a x element L of w (one fmul by element). Written out because GCC treats
// the intrinsic as a multiply by a broadcast vector and, in loops, hoists
// the broadcasts of loop-invariant registers (each a register of its own,
// spilled where they do not fit) instead of multiplying by the elements.
template <int L>
KORVAN_INLINE float32x4_t mul_by_element(float32x4_t a, float32x4_t w) {
    static_assert(L >= 0 && L < 4, "an element of four");
    float32x4_t r;
    __asm__("fmul %0.4s, %1.4s, %2.s[%3]" : "=w"(r) : "w"(a), "w"(w), "i"(L));
    return r;
}
}  // namespace neon

template <typename T>
KORVAN_INLINE f32x8 low_parts_to_f32(const uint8_t *p) {
    if constexpr (sizeof(T) == 1) {
        return to_f32(neon::low_bytes(p));
    } else {
        const uint16x8_t v = neon::low_words(p);
        return neon::to_f32(vmovl_u16(vget_low_u16(v)), vmovl_high_u16(v));
    }
}
template <typename T>
KORVAN_INLINE f32x8 low_part_sums_to_f32(const uint8_t *p, const uint8_t *q) {
    if constexpr (sizeof(T) == 1) {
        const i32x8 a = neon::low_bytes(p), b = neon::low_bytes(q);
        return to_f32(i32x8{{vaddq_s32(a.h[0], b.h[0]), vaddq_s32(a.h[1], b.h[1])}});
    } else {
        const uint16x8_t a = neon::low_words(p), b = neon::low_words(q);
        return neon::to_f32(vaddl_u16(vget_low_u16(a), vget_low_u16(b)), vaddl_high_u16(a, b));
    }
}
// Rounded to the nearest integer, ties to even. Values from -2^31 to
// 2^31 - 1 convert alike on every target; below that and NaN give 0 or a
// negative integer (x86 0x80000000, NEON saturating), which the unsigned
// saturating packs turn into 0 on both. Kernels keep their values below
// 2^31.
KORVAN_INLINE __m128i to_i32_nearest(f32x4 v) { return neon::m128i(vcvtnq_s32_f32(v)); }
KORVAN_INLINE i32x8 to_i32_nearest(const f32x8 &v) {
    return i32x8{{vcvtnq_s32_f32(v.h[0]), vcvtnq_s32_f32(v.h[1])}};
}

#else

using f32x4 = __m128;
using f32x8 = __m256;
using i32x8 = __m256i;

#define KORVAN_F32_BINARY(name, op)                                                    \
    KORVAN_INLINE f32x4 name(f32x4 a, f32x4 b) { return _mm_##op##_ps(a, b); }       \
    KORVAN_INLINE f32x8 name(f32x8 a, f32x8 b) { return _mm256_##op##_ps(a, b); }
KORVAN_F32_BINARY(add, add)
KORVAN_F32_BINARY(sub, sub)
KORVAN_F32_BINARY(mul, mul)
KORVAN_F32_BINARY(min, min)
KORVAN_F32_BINARY(max, max)
KORVAN_F32_BINARY(bit_and, and)
#undef KORVAN_F32_BINARY

template <typename F>
KORVAN_INLINE F splat(float v);
template <>
KORVAN_INLINE f32x4 splat<f32x4>(float v) { return _mm_set1_ps(v); }
template <>
KORVAN_INLINE f32x8 splat<f32x8>(float v) { return _mm256_set1_ps(v); }

KORVAN_INLINE f32x8 join(f32x4 lo, f32x4 hi) { return _mm256_set_m128(hi, lo); }
KORVAN_INLINE i32x8 join(__m128i lo, __m128i hi) { return _mm256_set_m128i(hi, lo); }
KORVAN_INLINE __m128i lo_half(i32x8 v) { return _mm256_castsi256_si128(v); }
KORVAN_INLINE __m128i hi_half(i32x8 v) { return _mm256_extractf128_si256(v, 1); }

template <int E>
KORVAN_INLINE f32x8 dup_in_lanes(f32x8 v) {
    return _mm256_permute_ps(v, E * 0x55);
}

// p 32-byte aligned.
KORVAN_INLINE f32x8 load_f32x8(const float *p) { return _mm256_load_ps(p); }
KORVAN_INLINE i32x8 load_i32x8(const uint8_t *p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p)); }
// AVX has no 256-bit integer AND; the float one gives the same bits.
KORVAN_INLINE i32x8 and_i32(i32x8 v, int32_t mask) {
    return _mm256_castps_si256(_mm256_and_ps(_mm256_castsi256_ps(v), _mm256_castsi256_ps(_mm256_set1_epi32(mask))));
}

KORVAN_INLINE f32x4 to_f32(__m128i v) { return _mm_cvtepi32_ps(v); }
KORVAN_INLINE f32x8 to_f32(i32x8 v) { return _mm256_cvtepi32_ps(v); }
template <typename T>
KORVAN_INLINE f32x8 low_parts_to_f32(const uint8_t *p) {
    return to_f32(and_i32(load_i32x8(p), int32_t((1u << 8 * sizeof(T)) - 1)));
}
// (AVX has no 256-bit integer add: the parts are converted and then added.)
template <typename T>
KORVAN_INLINE f32x8 low_part_sums_to_f32(const uint8_t *p, const uint8_t *q) {
    return _mm256_add_ps(low_parts_to_f32<T>(p), low_parts_to_f32<T>(q));
}
KORVAN_INLINE __m128i to_i32_nearest(f32x4 v) { return _mm_cvtps_epi32(v); }
KORVAN_INLINE i32x8 to_i32_nearest(f32x8 v) { return _mm256_cvtps_epi32(v); }

#endif

// low_parts_to_f32<T>(p): the low T (uint8_t or uint16_t) of each of the
// eight 32-bit elements at p, as floats; low_part_sums_to_f32<T>(p, q):
// those of p plus those of q, which is exact. Both read the 32 bytes at p
// (and q).

// The float vector of four or eight lanes.
template <int Lanes>
struct f32_of;
template <>
struct f32_of<4> {
    using type = f32x4;
};
template <>
struct f32_of<8> {
    using type = f32x8;
};

}  // namespace vec
}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
