// 16-byte loads and stores shared by the kernels of every subsystem.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"

#if defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace korvan {

// Ordinary stores go through the cache; streaming (non-temporal) stores
// write around it and need a 16-byte-aligned address. What callers must do
// about them is stated once, in korvan_img_filter.h.
enum class store_kind { ordinary, streaming };

// On NEON both are one vld1q/vst1q, which take a register offset (SIMDe's
// unaligned accesses need the address computed first); AArch64 has no
// non-temporal store of one vector, so a streaming store is an ordinary one.
KORVAN_INLINE __m128i load16(const uint8_t *p) {
#if defined(__ARM_NEON)
    return vreinterpretq_s64_u8(vld1q_u8(p));
#else
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
#endif
}

template <store_kind kind>
KORVAN_INLINE void store16(uint8_t *p, __m128i v) {
#if defined(__ARM_NEON)
    vst1q_u8(p, vreinterpretq_u8_s64(v));
#else
    if constexpr (kind == store_kind::streaming)
        _mm_stream_si128(reinterpret_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
#endif
}

#if defined(__ARM_NEON)
// NEON's interleaving stores of channel vectors: byte j of each channel
// (word j of rgba16) goes to pixel j, 16 pixels of bytes (rgb3, rgba4),
// 8 of words (rgba16), or the high bytes of 8 words (high_rgb3,
// high_rgba4). They have no streaming form: streaming rows take them as
// ordinary stores, as single 16-byte streaming stores are on this
// processor too.
KORVAN_INLINE uint8x16_t u8_lanes(__m128i v) { return vreinterpretq_u8_s64(v); }
KORVAN_INLINE uint16x8_t u16_lanes(__m128i v) { return vreinterpretq_u16_s64(v); }
KORVAN_INLINE uint8x8_t high_bytes8(__m128i v) { return vshrn_n_u16(u16_lanes(v), 8); }

KORVAN_INLINE void store_rgb3(uint8_t *p, __m128i c0, __m128i c1, __m128i c2) {
    vst3q_u8(p, uint8x16x3_t{{u8_lanes(c0), u8_lanes(c1), u8_lanes(c2)}});
}
KORVAN_INLINE void store_rgba4(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    vst4q_u8(p, uint8x16x4_t{{u8_lanes(c0), u8_lanes(c1), u8_lanes(c2), u8_lanes(c3)}});
}
KORVAN_INLINE void store_rgba16(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    vst4q_u16(reinterpret_cast<uint16_t *>(p),
              uint16x8x4_t{{u16_lanes(c0), u16_lanes(c1), u16_lanes(c2), u16_lanes(c3)}});
}
KORVAN_INLINE void store_high_rgb3(uint8_t *p, __m128i c0, __m128i c1, __m128i c2) {
    vst3_u8(p, uint8x8x3_t{{high_bytes8(c0), high_bytes8(c1), high_bytes8(c2)}});
}
KORVAN_INLINE void store_high_rgba4(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, uint8_t c3) {
    vst4_u8(p, uint8x8x4_t{{high_bytes8(c0), high_bytes8(c1), high_bytes8(c2), vdup_n_u8(c3)}});
}
#endif

}  // namespace korvan
