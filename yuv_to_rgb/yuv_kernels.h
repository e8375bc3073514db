// Row kernels of the planar YUV to packed RGB conversions: one row template
// over a per-depth record (fixed-point coefficients, samples per vector
// step and the step's arithmetic) and an output format (simd/pixel_formats.h).
//
// Every pixel is converted from the three samples at its position:
//   B = Y + b_u (U - centre), G = Y + g_u (U - centre) + g_v (V - centre),
//   R = Y + r_v (V - centre),
// coefficients in units of 2^-frac_bits, quotients rounded toward minus
// infinity and clamped to the sample range.
#pragma once

#include <immintrin.h>
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/pixel_formats.h"
#include "simd/vector_io.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {
namespace yuv {

// "YU8p": 8-bit samples, coefficients in 1/64, sixteen pixels per vector
// step in 16-bit lanes.
struct yuv8_depth {
    using coefficients = yuv8_coefficients;
    static constexpr int sample_bytes = 1;
    static constexpr int step_pixels = 16;

    // Coefficient bytes for _mm_maddubs_epi16 on interleaved (U, V) bytes,
    // and the offset that re-centres them: k_u (U - 128) + k_v (V - 128).
    static KORVAN_INLINE __m128i uv_pair(int ku, int kv) {
        return _mm_set1_epi16(int16_t(uint16_t(uint8_t(int8_t(ku))) | uint16_t(uint8_t(int8_t(kv))) << 8));
    }
    static KORVAN_INLINE __m128i uv_offset(int ku, int kv) {
        return _mm_set1_epi16(int16_t(-(ku + kv) * coefficients::centre));
    }

    // Y x 64 is a multiple of 64, so (Y x 64 + t) >> 6 equals Y + (t >> 6)
    // exactly. The products stay far from the saturation of maddubs (at
    // most 111 x 255), and every sum fits in 16 bits.
    static KORVAN_INLINE __m128i channel(__m128i y16, __m128i uv, __m128i k, __m128i offset) {
        return _mm_add_epi16(
            y16, _mm_srai_epi16(_mm_add_epi16(_mm_maddubs_epi16(uv, k), offset), coefficients::frac_bits));
    }

    template <typename Out, store_kind Kind>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using c = coefficients;
        const __m128i kb = uv_pair(c::b_u, 0), ob = uv_offset(c::b_u, 0);
        const __m128i kg = uv_pair(c::g_u, c::g_v), og = uv_offset(c::g_u, c::g_v);
        const __m128i kr = uv_pair(0, c::r_v), orr = uv_offset(0, c::r_v);
        const __m128i zero = _mm_setzero_si128();
        const __m128i ys = load16(y), us = load16(u), vs = load16(v);
        const __m128i uv_lo = _mm_unpacklo_epi8(us, vs), uv_hi = _mm_unpackhi_epi8(us, vs);
        const __m128i y_lo = _mm_unpacklo_epi8(ys, zero), y_hi = _mm_unpackhi_epi8(ys, zero);
        // packus saturates the signed 16-bit results to 0..255.
        Out::template store_bytes<Kind>(
            d, _mm_packus_epi16(channel(y_lo, uv_lo, kb, ob), channel(y_hi, uv_hi, kb, ob)),
            _mm_packus_epi16(channel(y_lo, uv_lo, kg, og), channel(y_hi, uv_hi, kg, og)),
            _mm_packus_epi16(channel(y_lo, uv_lo, kr, orr), channel(y_hi, uv_hi, kr, orr)));
    }
};

// "YUGp": 16-bit samples, coefficients in 1/16384, eight pixels per vector
// step in 32-bit lanes.
struct yuv16_depth {
    using coefficients = yuv16_coefficients;
    static constexpr int sample_bytes = 2;
    static constexpr int step_pixels = 8;

    // Coefficient pair for _mm_madd_epi16 on interleaved (V, U) samples.
    static KORVAN_INLINE __m128i vu_pair(int kv, int ku) {
        return _mm_set1_epi32(int32_t(uint32_t(uint16_t(int16_t(kv))) | uint32_t(uint16_t(int16_t(ku))) << 16));
    }

    // Y x 16384 is a multiple of 16384, so (Y x 16384 + t) >> 14 equals
    // Y + (t >> 14) exactly: the luma term joins after the shift.
    static KORVAN_INLINE __m128i channel(__m128i y32, __m128i vu, __m128i k) {
        return _mm_add_epi32(y32, _mm_srai_epi32(_mm_madd_epi16(vu, k), coefficients::frac_bits));
    }

    // B and R have one chroma term each, with a coefficient k between 1 and
    // 2 (16384 < k < 32768), and are computed in 16-bit lanes. With
    // c = C - 32768 and f = 4 (k - 16384), the quotient is
    //   floor(k c / 16384) = c + floor(f c / 65536)
    //                      = c + floor(f C / 65536) - f / 2,
    // the high half of the unsigned product f C less the constant f / 2.
    // Both terms have the sign of c, so adding them to Y - 32768 with signed
    // saturation, one after the other, gives the clamped result exactly,
    // less 32768.
    template <int K>
    static KORVAN_INLINE __m128i single_term_channel(__m128i y_biased, __m128i c_raw, __m128i c_signed) {
        static_assert(K > (1 << coefficients::frac_bits) && K < (2 << coefficients::frac_bits),
                      "coefficient between 1 and 2");
        constexpr int f = 4 * (K - (1 << coefficients::frac_bits));
        const __m128i fraction = _mm_sub_epi16(_mm_mulhi_epu16(c_raw, _mm_set1_epi16(int16_t(uint16_t(f)))),
                                               _mm_set1_epi16(int16_t(f / 2)));
        return _mm_xor_si128(_mm_adds_epi16(_mm_adds_epi16(y_biased, c_signed), fraction),
                             _mm_set1_epi16(int16_t(0x8000)));
    }

    template <typename Out, store_kind Kind>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using c = coefficients;
        static_assert(c::b_u > 0 && c::r_v > 0 && c::g_u < 0 && c::g_v < 0, "full-range YCbCr signs");
        const __m128i kg = vu_pair(c::g_v, c::g_u);
        const __m128i half = _mm_set1_epi16(int16_t(0x8000));
        const __m128i zero = _mm_setzero_si128();
        const __m128i ys = load16(y), ur = load16(u), vr = load16(v);
        // Flipping the top bit turns Y - 32768, U - 32768 and V - 32768 into
        // signed 16-bit.
        const __m128i yb = _mm_xor_si128(ys, half), us = _mm_xor_si128(ur, half), vs = _mm_xor_si128(vr, half);
        // G in 32-bit lanes; packus saturates the signed results to 0..65535.
        const __m128i vu_lo = _mm_unpacklo_epi16(vs, us), vu_hi = _mm_unpackhi_epi16(vs, us);
        const __m128i y_lo = _mm_unpacklo_epi16(ys, zero), y_hi = _mm_unpackhi_epi16(ys, zero);
        Out::template store_words<Kind>(d, single_term_channel<c::b_u>(yb, ur, us),
                                        _mm_packus_epi32(channel(y_lo, vu_lo, kg), channel(y_hi, vu_hi, kg)),
                                        single_term_channel<c::r_v>(yb, vr, vs));
    }

    // One pixel at a time, for rows narrower than one step.
    template <typename Out>
    static void pixel(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        auto sample = [](const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); };
        const bgr16 px = yuv16_pixel_to_bgr(sample(y), sample(u), sample(v));
        Out::store_word_pixel(d, px.b, px.g, px.r);
    }
};

// The vector step at pixel x of a row.
template <typename Depth, typename Out, store_kind Kind>
KORVAN_INLINE void step_at(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t x) {
    const intptr_t s = intptr_t(x) * Depth::sample_bytes;
    Depth::template step<Out, Kind>(d + intptr_t(x) * Out::bytes_per_pixel, y + s, u + s, v + s);
}

// One row: vector steps while a whole step remains, then one ordinary step
// over the row's last step_pixels pixels when the width is not a multiple
// of the step, recomputing part of the previous one; nothing outside the
// row is read or written. Streaming rows first take four steps at a time,
// each group followed by a non-temporal prefetch of the three source rows
// 256 bytes ahead (a hint: it may name bytes past the row and never
// faults). Rows narrower than one step (16-bit sources only; 8-bit rows
// are at least 16 pixels wide) go pixel by pixel.
template <typename Depth, typename Out, store_kind Kind>
void yuv_row(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width) {
    constexpr int32_t n = Depth::step_pixels;
    if (width < n) {
        if constexpr (Depth::sample_bytes == 2)
            for (int32_t x = 0; x < width; ++x)
                Depth::template pixel<Out>(d + intptr_t(x) * Out::bytes_per_pixel, y + 2 * intptr_t(x),
                                           u + 2 * intptr_t(x), v + 2 * intptr_t(x));
        return;
    }
    int32_t x = 0;
    if constexpr (Kind == store_kind::streaming) {
        for (; x + 4 * n <= width; x += 4 * n) {
            step_at<Depth, Out, Kind>(d, y, u, v, x);
            step_at<Depth, Out, Kind>(d, y, u, v, x + n);
            step_at<Depth, Out, Kind>(d, y, u, v, x + 2 * n);
            step_at<Depth, Out, Kind>(d, y, u, v, x + 3 * n);
            const intptr_t ahead = intptr_t(x) * Depth::sample_bytes + 256;
            _mm_prefetch(reinterpret_cast<const char *>(y + ahead), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(u + ahead), _MM_HINT_NTA);
            _mm_prefetch(reinterpret_cast<const char *>(v + ahead), _MM_HINT_NTA);
        }
    }
    for (; x + n <= width; x += n) step_at<Depth, Out, Kind>(d, y, u, v, x);
    if (x < width) step_at<Depth, Out, store_kind::ordinary>(d, y, u, v, width - n);
}

}  // namespace yuv
}  // namespace korvan
