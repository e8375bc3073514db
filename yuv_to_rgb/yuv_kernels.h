// Vector pieces shared by the 8-bit and 16-bit planar YUV conversions: the
// 32-bit interleaving store, the alignment test and the frame walk.
#pragma once

#include <smmintrin.h>
#include <stdint.h>

#include "simd/pack24.h"
#include "simd/vector_io.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {

namespace yuv_detail {

// B, G and R of one vector step: clamped 16-bit words of eight pixels
// (16-bit sources) or saturated bytes of sixteen pixels (8-bit sources).
struct bgr_vec {
    __m128i b, g, r;
};

// Four channels interleaved into B, G, R, A order and stored, 64 bytes:
// bytes of sixteen pixels (sample_bits 8) or words of eight pixels (16).
template <int sample_bits, store_kind kind>
inline void store_bgra64(uint8_t *d, const bgr_vec &c, __m128i a) {
    static_assert(sample_bits == 8 || sample_bits == 16, "byte or word samples");
    const bool bytes = sample_bits == 8;
    const __m128i bg_lo = bytes ? _mm_unpacklo_epi8(c.b, c.g) : _mm_unpacklo_epi16(c.b, c.g);
    const __m128i bg_hi = bytes ? _mm_unpackhi_epi8(c.b, c.g) : _mm_unpackhi_epi16(c.b, c.g);
    const __m128i ra_lo = bytes ? _mm_unpacklo_epi8(c.r, a) : _mm_unpacklo_epi16(c.r, a);
    const __m128i ra_hi = bytes ? _mm_unpackhi_epi8(c.r, a) : _mm_unpackhi_epi16(c.r, a);
    store16<kind>(d, bytes ? _mm_unpacklo_epi16(bg_lo, ra_lo) : _mm_unpacklo_epi32(bg_lo, ra_lo));
    store16<kind>(d + 16, bytes ? _mm_unpackhi_epi16(bg_lo, ra_lo) : _mm_unpackhi_epi32(bg_lo, ra_lo));
    store16<kind>(d + 32, bytes ? _mm_unpacklo_epi16(bg_hi, ra_hi) : _mm_unpacklo_epi32(bg_hi, ra_hi));
    store16<kind>(d + 48, bytes ? _mm_unpackhi_epi16(bg_hi, ra_hi) : _mm_unpackhi_epi32(bg_hi, ra_hi));
}

// The test that picks the streaming variant: every 16-byte store of the
// main steps then falls on a 16-byte boundary.
inline bool stream_destination(const img_plane &plane) {
    return (uintptr_t(plane.data) & 15) == 0 && (plane.pitch & 15) == 0;
}

// Source row r of the three planes into destination row r, rows in
// increasing order. Nothing is touched for an empty or negative size.
template <typename Row>
inline void convert_rows(const img_buffer &dst, const img_buffer &src, int32_t width, int32_t height, Row row) {
    if (width <= 0 || height <= 0) return;
    for (int32_t r = 0; r < height; ++r)
        row(plane_row(dst.planes[0], r), plane_row(src.planes[0], r), plane_row(src.planes[1], r),
            plane_row(src.planes[2], r), width);
}

}  // namespace yuv_detail
}  // namespace korvan
