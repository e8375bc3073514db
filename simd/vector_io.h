// 16-byte loads and stores shared by the kernels of every subsystem.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"

namespace korvan {

// Ordinary stores go through the cache; streaming (non-temporal) stores
// write around it and need a 16-byte-aligned address. What callers must do
// about them is stated once, in korvan_img_filter.h.
enum class store_kind { ordinary, streaming };

KORVAN_INLINE __m128i load16(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}

template <store_kind kind>
KORVAN_INLINE void store16(uint8_t *p, __m128i v) {
    if constexpr (kind == store_kind::streaming)
        _mm_stream_si128(reinterpret_cast<__m128i *>(p), v);
    else
        _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v);
}

}  // namespace korvan
