// Packed output formats shared by every subsystem: bytes per pixel and the
// stores of one vector block. Blocks come as separate B, G, R channels,
// per 128-bit lane: sixteen pixels of 8-bit values (store_bytes, pixel p in
// byte Order::byte(p) of each channel) or eight pixels of 16-bit values
// (store_words). Formats with 8-bit channels keep the high byte of 16-bit
// values. Regs says which registers hold the channels on NEON
// (simd/vector_io.h).
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include <type_traits>

#include "simd/attributes.h"
#include "simd/pack24.h"
#include "simd/vec.h"
#include "simd/vector_io.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {

// Each channel of a block rearranged from Order into column order.
template <typename Order, typename V>
KORVAN_INLINE void to_pixel_order(V &b, V &g, V &r) {
    if constexpr (!std::is_same<Order, pixel_order>::value) {
        const V order = vec::each_lane<V>(byte_table([](int p) constexpr { return Order::byte(p); }));
        b = vec::shuffle8(b, order);
        g = vec::shuffle8(g, order);
        r = vec::shuffle8(r, order);
    }
}

// Words B | G << 8 and R of eight 16-bit pixels' high bytes.
template <typename V>
struct high_byte_pairs {
    V bg, r;
};

template <typename V>
KORVAN_INLINE high_byte_pairs<V> high_bytes(V b, V g, V r) {
    return high_byte_pairs<V>{vec::bit_or(vec::srli16<8>(b), vec::bit_and(g, vec::set1_16<V>(int16_t(0xFF00)))),
                              vec::srli16<8>(r)};
}

// Four channels interleaved into B, G, R, A order and stored, 64 bytes per
// lane: bytes of sixteen pixels (LaneBits 8) or words of eight pixels (16).
template <store_kind Kind, int LaneBits, store_regs Regs = store_regs::allocated, typename V>
KORVAN_INLINE void store_interleaved(uint8_t *dst, V b, V g, V r, V a) {
    static_assert(LaneBits == 8 || LaneBits == 16, "byte or word channels");
    using namespace vec;
#if defined(__ARM_NEON)
    if constexpr (LaneBits == 8)
        store_rgba4<Regs>(dst, b, g, r, a);
    else
        store_rgba16<Regs>(dst, b, g, r, a);
#else
    constexpr bool bytes = LaneBits == 8;
    const V bg_lo = bytes ? unpacklo8(b, g) : unpacklo16(b, g);
    const V bg_hi = bytes ? unpackhi8(b, g) : unpackhi16(b, g);
    const V ra_lo = bytes ? unpacklo8(r, a) : unpacklo16(r, a);
    const V ra_hi = bytes ? unpackhi8(r, a) : unpackhi16(r, a);
    const V out[4] = {bytes ? unpacklo16(bg_lo, ra_lo) : unpacklo32(bg_lo, ra_lo),
                      bytes ? unpackhi16(bg_lo, ra_lo) : unpackhi32(bg_lo, ra_lo),
                      bytes ? unpacklo16(bg_hi, ra_hi) : unpacklo32(bg_hi, ra_hi),
                      bytes ? unpackhi16(bg_hi, ra_hi) : unpackhi32(bg_hi, ra_hi)};
    store_lanes<Kind>(dst, out);
#endif
}

// Every format stores blocks of one lane's pixels per lane of V: the
// pixels of lane 1 follow those of lane 0.

// "BGR4": bytes B, G, R and a fourth byte: 255 after 8-bit values, 0 after
// 16-bit ones.
struct bgr4_format {
    static constexpr int bytes_per_pixel = 4;
    // 64 bytes per lane.
    template <store_kind Kind, typename Order = pixel_order, store_regs Regs = store_regs::allocated, typename V>
    static KORVAN_INLINE void store_bytes(uint8_t *dst, V b, V g, V r) {
        to_pixel_order<Order>(b, g, r);
        store_interleaved<Kind, 8, Regs>(dst, b, g, r, vec::set1_8<V>(-1));
    }
    // 32 bytes per lane.
    template <store_kind Kind, store_regs Regs = store_regs::allocated, typename V>
    static KORVAN_INLINE void store_words(uint8_t *dst, V b, V g, V r) {
#if defined(__ARM_NEON)
        store_high_rgba4<Regs>(dst, b, g, r, 0);
#else
        const high_byte_pairs<V> h = high_bytes(b, g, r);
        const V out[2] = {vec::unpacklo16(h.bg, h.r), vec::unpackhi16(h.bg, h.r)};
        vec::store_lanes<Kind>(dst, out);
#endif
    }
    static void store_word_pixel(uint8_t *dst, uint16_t b, uint16_t g, uint16_t r);
};

// "BGR3": bytes B, G, R. Blocks of sixteen pixels are 48 bytes, three
// 16-byte stores that may stream; the 24 bytes of eight 16-bit pixels in one
// 128-bit vector take ordinary stores only.
struct bgr3_format {
    static constexpr int bytes_per_pixel = 3;
    // 48 bytes per lane.
    template <store_kind Kind, typename Order = pixel_order, store_regs Regs = store_regs::allocated, typename V>
    static KORVAN_INLINE void store_bytes(uint8_t *dst, V b, V g, V r) {
#if defined(__ARM_NEON)
        to_pixel_order<Order>(b, g, r);
        store_rgb3<Regs>(dst, b, g, r);
#else
        vec::store_lanes<Kind>(dst, pack_bgr3<Order>(b, g, r).v);
#endif
    }
    // 24 bytes.
    template <store_kind Kind, store_regs Regs = store_regs::allocated>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        static_assert(Kind == store_kind::ordinary, "24-byte blocks use ordinary stores");
#if defined(__ARM_NEON)
        store_high_rgb3<Regs>(dst, b, g, r);
#else
        const bgr3_block<__m128i> out = pack_bgr3<word_high_bytes>(b, g, r);
        store16<Kind>(dst, out.v[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), out.v[1]);
#endif
    }
#if defined(__AVX2__)
    // 24 bytes per lane: bytes 0..23 of each lane's 32 (out.v[0] and the
    // low half of out.v[1]), the pixels of lane 1 after those of lane 0:
    // 48 bytes, three 16-byte stores.
    template <store_kind Kind, store_regs Regs = store_regs::allocated>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m256i b, __m256i g, __m256i r) {
        const bgr3_block<__m256i> out = pack_bgr3<word_high_bytes>(b, g, r);
        const __m128i first0 = _mm256_castsi256_si128(out.v[0]), first1 = _mm256_castsi256_si128(out.v[1]);
        const __m128i second0 = _mm256_extracti128_si256(out.v[0], 1),
                      second1 = _mm256_extracti128_si256(out.v[1], 1);
        store16<Kind>(dst, first0);
        store16<Kind>(dst + 16, _mm_unpacklo_epi64(first1, second0));
        store16<Kind>(dst + 32, _mm_alignr_epi8(second1, second0, 8));
    }
#endif
#if defined(__AVX512BW__)
    // 24 bytes per lane, as two 256-bit halves.
    template <store_kind Kind, store_regs Regs = store_regs::allocated>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m512i b, __m512i g, __m512i r) {
        store_words<Kind, Regs>(dst, _mm512_castsi512_si256(b), _mm512_castsi512_si256(g), _mm512_castsi512_si256(r));
        store_words<Kind, Regs>(dst + 48, _mm512_extracti64x4_epi64(b, 1), _mm512_extracti64x4_epi64(g, 1),
                          _mm512_extracti64x4_epi64(r, 1));
    }
#endif
    static void store_word_pixel(uint8_t *dst, uint16_t b, uint16_t g, uint16_t r) {
        dst[0] = uint8_t(b >> 8);
        dst[1] = uint8_t(g >> 8);
        dst[2] = uint8_t(r >> 8);
    }
};

inline void bgr4_format::store_word_pixel(uint8_t *dst, uint16_t b, uint16_t g, uint16_t r) {
    bgr3_format::store_word_pixel(dst, b, g, r);
    dst[3] = 0;
}

// "RGB6": little-endian 16-bit words B, G, R, 65535.
struct rgb6_format {
    static constexpr int bytes_per_pixel = 8;
    // 64 bytes per lane.
    template <store_kind Kind, store_regs Regs = store_regs::allocated, typename V>
    static KORVAN_INLINE void store_words(uint8_t *dst, V b, V g, V r) {
        store_interleaved<Kind, 16, Regs>(dst, b, g, r, vec::set1_16<V>(-1));
    }
    static void store_word_pixel(uint8_t *dst, uint16_t b, uint16_t g, uint16_t r) {
        const uint16_t words[4] = {b, g, r, 65535};
        for (int i = 0; i < 4; ++i) {
            dst[2 * i] = uint8_t(words[i]);
            dst[2 * i + 1] = uint8_t(words[i] >> 8);
        }
    }
};

}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
