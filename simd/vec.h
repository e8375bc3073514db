// One vocabulary of integer vector operations over 128-bit vectors and, in
// module variants built with AVX2, 256-bit ones, so that a kernel written
// once as a template over its vector type V serves both widths.
//
// A 256-bit vector is two 128-bit lanes side by side, and every operation
// here works within each lane exactly as the 128-bit one does on that lane
// (shifts across bytes, byte shuffles, packs and unpacks included). A kernel
// that loads columns x .. x+15 into lane 0 and x+16 .. x+31 into lane 1 thus
// computes, lane by lane, the very bytes its 128-bit form computes for each
// run of sixteen columns. Only loads, stores and lane_* functions see both
// lanes.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/vector_io.h"

// Vector types as template arguments lose their may_alias attribute,
// which only matters for accesses through pointers to them; every load
// and store here goes through the intrinsics, which alias anything.
#pragma GCC diagnostic ignored "-Wignored-attributes"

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
// The widest integer vector of the variant being built.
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

// ---- Lane-wise operations --------------------------------------------------

// Each operation in both widths: KORVAN_VEC_256(...) keeps its text only
// in variants built with AVX2.
#if defined(__AVX2__)
#define KORVAN_VEC_256(...) __VA_ARGS__
#else
#define KORVAN_VEC_256(...)
#endif

#define KORVAN_VEC_BINARY(name, op128, op256)                                   \
    KORVAN_INLINE __m128i name(__m128i a, __m128i b) { return op128(a, b); }     \
    KORVAN_VEC_256(KORVAN_INLINE __m256i name(__m256i a, __m256i b) { return op256(a, b); })

// Shifts by a constant count N: of each 16- or 32-bit element, or of the
// bytes of each lane (bytes_down towards byte 0, bytes_up away from it).
#define KORVAN_VEC_SHIFT(name, op128, op256)                                    \
    template <int N>                                                           \
    KORVAN_INLINE __m128i name(__m128i a) { return op128(a, N); }                \
    KORVAN_VEC_256(template <int N> KORVAN_INLINE __m256i name(__m256i a) { return op256(a, N); })

KORVAN_VEC_BINARY(add8, _mm_add_epi8, _mm256_add_epi8)
KORVAN_VEC_BINARY(add16, _mm_add_epi16, _mm256_add_epi16)
KORVAN_VEC_BINARY(add32, _mm_add_epi32, _mm256_add_epi32)
KORVAN_VEC_BINARY(sub16, _mm_sub_epi16, _mm256_sub_epi16)
KORVAN_VEC_BINARY(sub32, _mm_sub_epi32, _mm256_sub_epi32)
KORVAN_VEC_BINARY(adds_i16, _mm_adds_epi16, _mm256_adds_epi16)
KORVAN_VEC_BINARY(adds_u8, _mm_adds_epu8, _mm256_adds_epu8)
KORVAN_VEC_BINARY(subs_u8, _mm_subs_epu8, _mm256_subs_epu8)
KORVAN_VEC_BINARY(avg_u8, _mm_avg_epu8, _mm256_avg_epu8)
KORVAN_VEC_BINARY(min_u8, _mm_min_epu8, _mm256_min_epu8)
KORVAN_VEC_BINARY(max_u8, _mm_max_epu8, _mm256_max_epu8)
KORVAN_VEC_BINARY(min_i16, _mm_min_epi16, _mm256_min_epi16)
KORVAN_VEC_BINARY(max_i16, _mm_max_epi16, _mm256_max_epi16)
KORVAN_VEC_BINARY(cmpeq8, _mm_cmpeq_epi8, _mm256_cmpeq_epi8)
KORVAN_VEC_BINARY(bit_and, _mm_and_si128, _mm256_and_si256)
KORVAN_VEC_BINARY(bit_or, _mm_or_si128, _mm256_or_si256)
KORVAN_VEC_BINARY(bit_xor, _mm_xor_si128, _mm256_xor_si256)
KORVAN_VEC_BINARY(maddubs, _mm_maddubs_epi16, _mm256_maddubs_epi16)
KORVAN_VEC_BINARY(madd16, _mm_madd_epi16, _mm256_madd_epi16)
KORVAN_VEC_BINARY(mulhi_u16, _mm_mulhi_epu16, _mm256_mulhi_epu16)
KORVAN_VEC_BINARY(mulhrs_i16, _mm_mulhrs_epi16, _mm256_mulhrs_epi16)
KORVAN_VEC_BINARY(packus16, _mm_packus_epi16, _mm256_packus_epi16)
KORVAN_VEC_BINARY(packus32, _mm_packus_epi32, _mm256_packus_epi32)
KORVAN_VEC_BINARY(packs32, _mm_packs_epi32, _mm256_packs_epi32)
KORVAN_VEC_BINARY(unpacklo8, _mm_unpacklo_epi8, _mm256_unpacklo_epi8)
KORVAN_VEC_BINARY(unpackhi8, _mm_unpackhi_epi8, _mm256_unpackhi_epi8)
KORVAN_VEC_BINARY(unpacklo16, _mm_unpacklo_epi16, _mm256_unpacklo_epi16)
KORVAN_VEC_BINARY(unpackhi16, _mm_unpackhi_epi16, _mm256_unpackhi_epi16)
KORVAN_VEC_BINARY(unpacklo32, _mm_unpacklo_epi32, _mm256_unpacklo_epi32)
KORVAN_VEC_BINARY(unpackhi32, _mm_unpackhi_epi32, _mm256_unpackhi_epi32)
KORVAN_VEC_BINARY(shuffle8, _mm_shuffle_epi8, _mm256_shuffle_epi8)

KORVAN_VEC_SHIFT(srai16, _mm_srai_epi16, _mm256_srai_epi16)
KORVAN_VEC_SHIFT(srai32, _mm_srai_epi32, _mm256_srai_epi32)
KORVAN_VEC_SHIFT(srli16, _mm_srli_epi16, _mm256_srli_epi16)
KORVAN_VEC_SHIFT(slli16, _mm_slli_epi16, _mm256_slli_epi16)
KORVAN_VEC_SHIFT(bytes_down, _mm_srli_si128, _mm256_srli_si256)
KORVAN_VEC_SHIFT(bytes_up, _mm_slli_si128, _mm256_slli_si256)

KORVAN_INLINE __m128i blendv8(__m128i a, __m128i b, __m128i mask) { return _mm_blendv_epi8(a, b, mask); }
KORVAN_INLINE __m128i abs16(__m128i a) { return _mm_abs_epi16(a); }
// Bytes N .. N+15 of the pair lo, hi in each lane.
template <int N>
KORVAN_INLINE __m128i align_bytes(__m128i hi, __m128i lo) { return _mm_alignr_epi8(hi, lo, N); }
KORVAN_VEC_256(
KORVAN_INLINE __m256i blendv8(__m256i a, __m256i b, __m256i mask) { return _mm256_blendv_epi8(a, b, mask); }
KORVAN_INLINE __m256i abs16(__m256i a) { return _mm256_abs_epi16(a); }
template <int N>
KORVAN_INLINE __m256i align_bytes(__m256i hi, __m256i lo) { return _mm256_alignr_epi8(hi, lo, N); })

#undef KORVAN_VEC_BINARY
#undef KORVAN_VEC_SHIFT
#undef KORVAN_VEC_256

// ---- Stores of lane-wise results --------------------------------------------

// Stores N vectors of a block in which each lane covers its own run of
// pixels: the N lanes 0 are bytes 0 .. 16N-1 of the block at dst, the N
// lanes 1 (256-bit vectors) the next 16N bytes. Streaming stores need dst
// 16-byte aligned, and are issued 16 bytes at a time so that they do not
// need more.
template <store_kind Kind, int N>
KORVAN_INLINE void store_lanes(uint8_t *dst, const __m128i (&v)[N]) {
    for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * k, v[k]);
}

#if defined(__AVX2__)
template <store_kind Kind, int N>
KORVAN_INLINE void store_lanes(uint8_t *dst, const __m256i (&v)[N]) {
    if constexpr (Kind == store_kind::streaming) {
        for (int k = 0; k < N; ++k) store16<Kind>(dst + 16 * k, _mm256_castsi256_si128(v[k]));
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
        for (int j = 0; j < 2 * N; j += 2)
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(dst + 16 * j), lane_pair(j));
    }
}
#endif

}  // namespace vec
}  // namespace korvan
