// Packed output formats shared by every subsystem: bytes per pixel and the
// stores of one vector block. Blocks come as separate B, G, R channels:
// sixteen pixels of 8-bit values (store_bytes, pixel p in byte
// Order::byte(p) of each channel) or eight pixels of 16-bit values
// (store_words). Formats with 8-bit channels keep the high byte of 16-bit
// values.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include <type_traits>

#include "simd/attributes.h"
#include "simd/pack24.h"
#include "simd/vector_io.h"

namespace korvan {

// Each channel of a block rearranged from Order into column order.
template <typename Order>
KORVAN_INLINE void to_pixel_order(__m128i &b, __m128i &g, __m128i &r) {
    if constexpr (!std::is_same<Order, pixel_order>::value) {
        const __m128i order = byte_table([](int p) constexpr { return Order::byte(p); });
        b = _mm_shuffle_epi8(b, order);
        g = _mm_shuffle_epi8(g, order);
        r = _mm_shuffle_epi8(r, order);
    }
}

// Words B | G << 8 and R of eight 16-bit pixels' high bytes.
struct high_byte_pairs {
    __m128i bg, r;
};

KORVAN_INLINE high_byte_pairs high_bytes(__m128i b, __m128i g, __m128i r) {
    return high_byte_pairs{
        _mm_or_si128(_mm_srli_epi16(b, 8), _mm_and_si128(g, _mm_set1_epi16(int16_t(0xFF00)))),
        _mm_srli_epi16(r, 8)};
}

// Four channels interleaved into B, G, R, A order and stored, 64 bytes:
// bytes of sixteen pixels (LaneBits 8) or words of eight pixels (16).
template <store_kind Kind, int LaneBits>
KORVAN_INLINE void store_interleaved(uint8_t *dst, __m128i b, __m128i g, __m128i r, __m128i a) {
    static_assert(LaneBits == 8 || LaneBits == 16, "byte or word channels");
    constexpr bool bytes = LaneBits == 8;
    const __m128i bg_lo = bytes ? _mm_unpacklo_epi8(b, g) : _mm_unpacklo_epi16(b, g);
    const __m128i bg_hi = bytes ? _mm_unpackhi_epi8(b, g) : _mm_unpackhi_epi16(b, g);
    const __m128i ra_lo = bytes ? _mm_unpacklo_epi8(r, a) : _mm_unpacklo_epi16(r, a);
    const __m128i ra_hi = bytes ? _mm_unpackhi_epi8(r, a) : _mm_unpackhi_epi16(r, a);
    store16<Kind>(dst, bytes ? _mm_unpacklo_epi16(bg_lo, ra_lo) : _mm_unpacklo_epi32(bg_lo, ra_lo));
    store16<Kind>(dst + 16, bytes ? _mm_unpackhi_epi16(bg_lo, ra_lo) : _mm_unpackhi_epi32(bg_lo, ra_lo));
    store16<Kind>(dst + 32, bytes ? _mm_unpacklo_epi16(bg_hi, ra_hi) : _mm_unpacklo_epi32(bg_hi, ra_hi));
    store16<Kind>(dst + 48, bytes ? _mm_unpackhi_epi16(bg_hi, ra_hi) : _mm_unpackhi_epi32(bg_hi, ra_hi));
}

// "BGR4": bytes B, G, R and a fourth byte: 255 after 8-bit values, 0 after
// 16-bit ones.
struct bgr4_format {
    static constexpr int bytes_per_pixel = 4;
    // 64 bytes.
    template <store_kind Kind, typename Order = pixel_order>
    static KORVAN_INLINE void store_bytes(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        to_pixel_order<Order>(b, g, r);
        store_interleaved<Kind, 8>(dst, b, g, r, _mm_set1_epi8(-1));
    }
    // 32 bytes.
    template <store_kind Kind>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        const high_byte_pairs h = high_bytes(b, g, r);
        store16<Kind>(dst, _mm_unpacklo_epi16(h.bg, h.r));
        store16<Kind>(dst + 16, _mm_unpackhi_epi16(h.bg, h.r));
    }
    static void store_word_pixel(uint8_t *dst, uint16_t b, uint16_t g, uint16_t r);
};

// "BGR3": bytes B, G, R. Always ordinary stores: blocks are 48 or 24 bytes.
struct bgr3_format {
    static constexpr int bytes_per_pixel = 3;
    // 48 bytes.
    template <store_kind Kind, typename Order = pixel_order>
    static KORVAN_INLINE void store_bytes(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        static_assert(Kind == store_kind::ordinary, "24-bit rows use ordinary stores");
        const bgr3_block out = pack_bgr3<Order>(b, g, r);
        store16<Kind>(dst, out.v[0]);
        store16<Kind>(dst + 16, out.v[1]);
        store16<Kind>(dst + 32, out.v[2]);
    }
    // 24 bytes.
    template <store_kind Kind>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        static_assert(Kind == store_kind::ordinary, "24-bit rows use ordinary stores");
        const bgr3_block out = pack_bgr3<word_high_bytes>(b, g, r);
        store16<Kind>(dst, out.v[0]);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst + 16), out.v[1]);
    }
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
    // 64 bytes.
    template <store_kind Kind>
    static KORVAN_INLINE void store_words(uint8_t *dst, __m128i b, __m128i g, __m128i r) {
        store_interleaved<Kind, 16>(dst, b, g, r, _mm_set1_epi16(-1));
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
