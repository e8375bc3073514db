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

// Which registers hold the channels of NEON's interleaving stores (below),
// which take them in consecutive registers; other processors ignore it.
// allocated: the compiler's choice; GCC 12 assembles the register tuple
// through copies, at times through the stack. fixed: v16 and up, into which
// the channel values are computed directly, for kernels that store each
// block before they compute the next (two blocks computed side by side
// would compete for the same registers).
enum class store_regs { allocated, fixed };

#if defined(__ARM_NEON)
// NEON's interleaving stores of channel vectors: byte j of each channel
// (word j of rgba16) goes to pixel j, 16 pixels of bytes (rgb3, rgba4),
// 8 of words (rgba16), or the high bytes of 8 words (high_rgb3,
// high_rgba4). They have no streaming form: streaming rows take them as
// ordinary stores, as single 16-byte streaming stores are on this
// processor too. The fixed forms' memory operand tells the compiler which
// bytes the store writes.
KORVAN_INLINE uint8x16_t u8_lanes(__m128i v) { return vreinterpretq_u8_s64(v); }
KORVAN_INLINE uint16x8_t u16_lanes(__m128i v) { return vreinterpretq_u16_s64(v); }
KORVAN_INLINE uint8x8_t high_bytes8(__m128i v) { return vshrn_n_u16(u16_lanes(v), 8); }

template <int Bytes>
KORVAN_INLINE uint8_t (&bytes_at(uint8_t *p))[Bytes] {
    return *reinterpret_cast<uint8_t(*)[Bytes]>(p);
}

// st3 and st4 of channels bound to v16 and up: Arr is the registers'
// arrangement ("16b", "8h", "8b"), T their type, Bytes what the store writes.
#define KORVAN_NEON_STORE3_FIXED(Arr, T, Bytes, p, c0, c1, c2)                                          \
    do {                                                                                               \
        register T r0 asm("v16") = (c0);                                                               \
        register T r1 asm("v17") = (c1);                                                               \
        register T r2 asm("v18") = (c2);                                                               \
        asm("st3 {v16." Arr "-v18." Arr "}, %0" : "=Q"(bytes_at<Bytes>(p)) : "w"(r0), "w"(r1), "w"(r2)); \
    } while (0)
#define KORVAN_NEON_STORE4_FIXED(Arr, T, Bytes, p, c0, c1, c2, c3)                                   \
    do {                                                                                            \
        register T r0 asm("v16") = (c0);                                                            \
        register T r1 asm("v17") = (c1);                                                            \
        register T r2 asm("v18") = (c2);                                                            \
        register T r3 asm("v19") = (c3);                                                            \
        asm("st4 {v16." Arr "-v19." Arr "}, %0"                                                     \
            : "=Q"(bytes_at<Bytes>(p))                                                              \
            : "w"(r0), "w"(r1), "w"(r2), "w"(r3));                                                  \
    } while (0)

template <store_regs Regs>
KORVAN_INLINE void store_rgb3(uint8_t *p, __m128i c0, __m128i c1, __m128i c2) {
    if constexpr (Regs == store_regs::fixed)
        KORVAN_NEON_STORE3_FIXED("16b", uint8x16_t, 48, p, u8_lanes(c0), u8_lanes(c1), u8_lanes(c2));
    else
        vst3q_u8(p, uint8x16x3_t{{u8_lanes(c0), u8_lanes(c1), u8_lanes(c2)}});
}
template <store_regs Regs>
KORVAN_INLINE void store_rgba4(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    if constexpr (Regs == store_regs::fixed)
        KORVAN_NEON_STORE4_FIXED("16b", uint8x16_t, 64, p, u8_lanes(c0), u8_lanes(c1), u8_lanes(c2), u8_lanes(c3));
    else
        vst4q_u8(p, uint8x16x4_t{{u8_lanes(c0), u8_lanes(c1), u8_lanes(c2), u8_lanes(c3)}});
}
template <store_regs Regs>
KORVAN_INLINE void store_rgba16(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, __m128i c3) {
    if constexpr (Regs == store_regs::fixed)
        KORVAN_NEON_STORE4_FIXED("8h", uint16x8_t, 64, p, u16_lanes(c0), u16_lanes(c1), u16_lanes(c2),
                                 u16_lanes(c3));
    else
        vst4q_u16(reinterpret_cast<uint16_t *>(p),
                  uint16x8x4_t{{u16_lanes(c0), u16_lanes(c1), u16_lanes(c2), u16_lanes(c3)}});
}
template <store_regs Regs>
KORVAN_INLINE void store_high_rgb3(uint8_t *p, __m128i c0, __m128i c1, __m128i c2) {
    if constexpr (Regs == store_regs::fixed)
        KORVAN_NEON_STORE3_FIXED("8b", uint8x8_t, 24, p, high_bytes8(c0), high_bytes8(c1), high_bytes8(c2));
    else
        vst3_u8(p, uint8x8x3_t{{high_bytes8(c0), high_bytes8(c1), high_bytes8(c2)}});
}
template <store_regs Regs>
KORVAN_INLINE void store_high_rgba4(uint8_t *p, __m128i c0, __m128i c1, __m128i c2, uint8_t c3) {
    if constexpr (Regs == store_regs::fixed)
        KORVAN_NEON_STORE4_FIXED("8b", uint8x8_t, 32, p, high_bytes8(c0), high_bytes8(c1), high_bytes8(c2),
                                 vdup_n_u8(c3));
    else
        vst4_u8(p, uint8x8x4_t{{high_bytes8(c0), high_bytes8(c1), high_bytes8(c2), vdup_n_u8(c3)}});
}

#undef KORVAN_NEON_STORE3_FIXED
#undef KORVAN_NEON_STORE4_FIXED
#endif

}  // namespace korvan
