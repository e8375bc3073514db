// Row kernels of the planar YUV to packed RGB conversions: one row template
// over a per-depth record (fixed-point coefficients, samples per vector
// step and the step's arithmetic, over 128-bit vectors or the variant's
// widest, simd/vec.h) and an output format (simd/pixel_formats.h). On
// AArch64 each depth's step has a NEON form of its own, in widening
// multiply-accumulates and saturating narrowing shifts; every form gives
// the same bytes.
//
// Every pixel is converted from the three samples at its position:
//   B = Y + b_u (U - centre), G = Y + g_u (U - centre) + g_v (V - centre),
//   R = Y + r_v (V - centre),
// coefficients in units of 2^-frac_bits, quotients rounded toward minus
// infinity and clamped to the sample range.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "simd/attributes.h"
#include "simd/pixel_formats.h"
#include "simd/vec.h"
#include "simd/vector_io.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

KORVAN_VECTOR_TEMPLATES_BEGIN

namespace korvan {
namespace yuv {

// "YU8p": 8-bit samples, coefficients in 1/64, sixteen pixels per 128-bit
// lane of a vector step in 16-bit lanes.
struct yuv8_depth {
    using coefficients = yuv8_coefficients;
    static constexpr int sample_bytes = 1;
    template <typename V>
    static constexpr int step_pixels = vec::bytes_of<V>;

    // Coefficient bytes for maddubs on interleaved (U, V) bytes, and the
    // offset that re-centres them: k_u (U - 128) + k_v (V - 128).
    template <typename V>
    static KORVAN_INLINE V uv_pair(int ku, int kv) {
        return vec::set1_16<V>(int16_t(uint16_t(uint8_t(int8_t(ku))) | uint16_t(uint8_t(int8_t(kv))) << 8));
    }
    template <typename V>
    static KORVAN_INLINE V uv_offset(int ku, int kv) {
        return vec::set1_16<V>(int16_t(-(ku + kv) * coefficients::centre));
    }

    // Y x 64 is a multiple of 64, so (Y x 64 + t) >> 6 equals Y + (t >> 6)
    // exactly. The products stay far from the saturation of maddubs (at
    // most 111 x 255), and every sum fits in 16 bits.
    template <typename V>
    static KORVAN_INLINE V channel(V y16, V uv, V k, V offset) {
        using namespace vec;
        return add16(y16, srai16<coefficients::frac_bits>(add16(maddubs(uv, k), offset)));
    }

#if defined(__ARM_NEON)
    // NEON: the chroma bytes re-centred as signed bytes (top bit flipped),
    // multiplied and added onto Y x 64 in widening steps, the sum shifted by
    // 6 and saturated to 0..255 in one narrowing step; the sums are those
    // above and fit in 16 bits.
    template <int KU, int KV>
    static KORVAN_INLINE __m128i channel(__m128i y_lo, __m128i y_hi, __m128i us, __m128i vs) {
        using namespace vec;
        if constexpr (KU != 0) {
            y_lo = mla_widen_i8<false, KU>(y_lo, us);
            y_hi = mla_widen_i8<true, KU>(y_hi, us);
        }
        if constexpr (KV != 0) {
            y_lo = mla_widen_i8<false, KV>(y_lo, vs);
            y_hi = mla_widen_i8<true, KV>(y_hi, vs);
        }
        return narrow_srai_sat_u8<coefficients::frac_bits>(y_lo, y_hi);
    }

    template <typename Out, store_kind Kind, typename V>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using namespace vec;
        using c = coefficients;
        const V flip = set1_8<V>(int8_t(0x80));
        const V ys = load<V>(y), us = bit_xor(load<V>(u), flip), vs = bit_xor(load<V>(v), flip);
        const V y_lo = widen_shl_u8<false, c::frac_bits>(ys), y_hi = widen_shl_u8<true, c::frac_bits>(ys);
        Out::template store_bytes<Kind, pixel_order, store_regs::fixed>(
            d, channel<c::b_u, 0>(y_lo, y_hi, us, vs), channel<c::g_u, c::g_v>(y_lo, y_hi, us, vs),
            channel<0, c::r_v>(y_lo, y_hi, us, vs));
    }
#else
    template <typename Out, store_kind Kind, typename V>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using namespace vec;
        using c = coefficients;
        const V kb = uv_pair<V>(c::b_u, 0), ob = uv_offset<V>(c::b_u, 0);
        const V kg = uv_pair<V>(c::g_u, c::g_v), og = uv_offset<V>(c::g_u, c::g_v);
        const V kr = uv_pair<V>(0, c::r_v), orr = uv_offset<V>(0, c::r_v);
        const V z = zero<V>();
        const V ys = load<V>(y), us = load<V>(u), vs = load<V>(v);
        const V uv_lo = unpacklo8(us, vs), uv_hi = unpackhi8(us, vs);
        const V y_lo = unpacklo8(ys, z), y_hi = unpackhi8(ys, z);
        // packus saturates the signed 16-bit results to 0..255.
        Out::template store_bytes<Kind>(d, packus16(channel(y_lo, uv_lo, kb, ob), channel(y_hi, uv_hi, kb, ob)),
                                        packus16(channel(y_lo, uv_lo, kg, og), channel(y_hi, uv_hi, kg, og)),
                                        packus16(channel(y_lo, uv_lo, kr, orr), channel(y_hi, uv_hi, kr, orr)));
    }
#endif
};

// "YUGp": 16-bit samples, coefficients in 1/16384, eight pixels per 128-bit
// lane of a vector step in 32-bit lanes.
struct yuv16_depth {
    using coefficients = yuv16_coefficients;
    static constexpr int sample_bytes = 2;
    template <typename V>
    static constexpr int step_pixels = vec::bytes_of<V> / 2;

    // Coefficient pair for madd on interleaved (V, U) samples.
    template <typename V>
    static KORVAN_INLINE V vu_pair(int kv, int ku) {
        return vec::set1_32<V>(int32_t(uint32_t(uint16_t(int16_t(kv))) | uint32_t(uint16_t(int16_t(ku))) << 16));
    }

    // Y x 16384 is a multiple of 16384, so (Y x 16384 + t) >> 14 equals
    // Y + (t >> 14) exactly: the luma term joins after the shift.
    template <typename V>
    static KORVAN_INLINE V channel(V y32, V vu, V k) {
        return vec::add32(y32, vec::srai32<coefficients::frac_bits>(vec::madd16(vu, k)));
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
#if defined(__ARM_NEON)
    // NEON takes floor(f c / 65536) = floor((f / 2) c / 32768) from its
    // doubling multiply-high of the signed c, and adds both terms to Y
    // itself with unsigned saturation, which clamps exactly for the same
    // reason.
    template <int K, typename V>
    static KORVAN_INLINE V single_term_channel(V ys, V c_signed) {
        using namespace vec;
        static_assert(K > (1 << coefficients::frac_bits) && K < (2 << coefficients::frac_bits),
                      "coefficient between 1 and 2");
        constexpr int f = 4 * (K - (1 << coefficients::frac_bits));
        return adds_u16_i16(adds_u16_i16(ys, c_signed), mulhi_q15<f / 2>(c_signed));
    }

    // G: Y x 16384 widened, the two chroma products added on in widening
    // steps, the sum shifted by 14 and saturated to 0..65535 in one
    // narrowing step.
    template <typename Out, store_kind Kind, typename V>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using namespace vec;
        using c = coefficients;
        static_assert(c::b_u > 0 && c::r_v > 0 && c::g_u < 0 && c::g_v < 0, "full-range YCbCr signs");
        const V half = set1_16<V>(int16_t(0x8000));
        // U - 32768 and V - 32768 as signed 16-bit: the top bit flipped.
        const V ys = load<V>(y), us = bit_xor(load<V>(u), half), vs = bit_xor(load<V>(v), half);
        const V g_lo = mla_widen_i16<false, c::g_u>(
            mla_widen_i16<false, c::g_v>(widen_shl_u16<false, c::frac_bits>(ys), vs), us);
        const V g_hi = mla_widen_i16<true, c::g_u>(
            mla_widen_i16<true, c::g_v>(widen_shl_u16<true, c::frac_bits>(ys), vs), us);
        Out::template store_words<Kind, store_regs::fixed>(d, single_term_channel<c::b_u>(ys, us),
                                                           narrow_srai_sat_u16<c::frac_bits>(g_lo, g_hi),
                                                           single_term_channel<c::r_v>(ys, vs));
    }
#else
    template <int K, typename V>
    static KORVAN_INLINE V single_term_channel(V y_biased, V c_raw, V c_signed) {
        using namespace vec;
        static_assert(K > (1 << coefficients::frac_bits) && K < (2 << coefficients::frac_bits),
                      "coefficient between 1 and 2");
        constexpr int f = 4 * (K - (1 << coefficients::frac_bits));
        const V fraction = sub16(mulhi_u16(c_raw, set1_16<V>(int16_t(uint16_t(f)))), set1_16<V>(int16_t(f / 2)));
        return bit_xor(adds_i16(adds_i16(y_biased, c_signed), fraction), set1_16<V>(int16_t(0x8000)));
    }

    template <typename Out, store_kind Kind, typename V>
    static KORVAN_INLINE void step(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        using namespace vec;
        using c = coefficients;
        static_assert(c::b_u > 0 && c::r_v > 0 && c::g_u < 0 && c::g_v < 0, "full-range YCbCr signs");
        const V kg = vu_pair<V>(c::g_v, c::g_u);
        const V half = set1_16<V>(int16_t(0x8000));
        const V z = zero<V>();
        const V ys = load<V>(y), ur = load<V>(u), vr = load<V>(v);
        // Flipping the top bit turns Y - 32768, U - 32768 and V - 32768 into
        // signed 16-bit.
        const V yb = bit_xor(ys, half), us = bit_xor(ur, half), vs = bit_xor(vr, half);
        // G in 32-bit lanes; packus saturates the signed results to 0..65535.
        const V vu_lo = unpacklo16(vs, us), vu_hi = unpackhi16(vs, us);
        const V y_lo = unpacklo16(ys, z), y_hi = unpackhi16(ys, z);
        Out::template store_words<Kind>(d, single_term_channel<c::b_u>(yb, ur, us),
                                        packus32(channel(y_lo, vu_lo, kg), channel(y_hi, vu_hi, kg)),
                                        single_term_channel<c::r_v>(yb, vr, vs));
    }
#endif

    // One pixel at a time, for rows narrower than one step.
    template <typename Out>
    static void pixel(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v) {
        auto sample = [](const uint8_t *p) { return uint16_t(p[0] | p[1] << 8); };
        const bgr16 px = yuv16_pixel_to_bgr(sample(y), sample(u), sample(v));
        Out::store_word_pixel(d, px.b, px.g, px.r);
    }
};

// The vector step at pixel x of a row.
template <typename Depth, typename Out, store_kind Kind, typename V>
KORVAN_INLINE void step_at(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t x) {
    const intptr_t s = intptr_t(x) * Depth::sample_bytes;
    Depth::template step<Out, Kind, V>(d + intptr_t(x) * Out::bytes_per_pixel, y + s, u + s, v + s);
}

// One row: vector steps while a whole step remains, the variant's widest
// first, then 128-bit ones; then one ordinary 128-bit step over the row's
// last pixels when the width is not a multiple of that step, recomputing
// part of the previous one; nothing outside the row is read or written.
// Every pixel comes out the same whichever step computes it. Streaming rows
// first take four widest steps at a time, each group followed by
// non-temporal prefetches of the three source rows 256 bytes ahead, one per
// 64 bytes the group read (a hint:
// it may name bytes past the row and never faults). A step streams only
// when its output is whole 16-byte stores: eight 16-bit pixels to "BGR3"
// are 24 bytes, so those 128-bit steps take ordinary stores, and a variant
// whose widest step is that one has no streaming form of the row. Rows
// narrower than one 128-bit step (16-bit sources only; 8-bit rows are at
// least 16 pixels wide) go pixel by pixel.
template <typename Depth, typename Out, store_kind RowKind>
void yuv_row(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v, int32_t width) {
    using wide = vec::widest;
    constexpr int32_t n = Depth::template step_pixels<__m128i>, nw = Depth::template step_pixels<wide>;
    auto whole_stores = [](int32_t pixels) constexpr { return pixels * Out::bytes_per_pixel % 16 == 0; };
    constexpr store_kind Kind = whole_stores(nw) ? RowKind : store_kind::ordinary;
    constexpr store_kind narrow_kind = whole_stores(n) ? Kind : store_kind::ordinary;
    if (width < n) {
        if constexpr (Depth::sample_bytes == 2)
            for (int32_t x = 0; x < width; ++x)
                Depth::template pixel<Out>(d + intptr_t(x) * Out::bytes_per_pixel, y + 2 * intptr_t(x),
                                           u + 2 * intptr_t(x), v + 2 * intptr_t(x));
        return;
    }
    int32_t x = 0;
    if constexpr (Kind == store_kind::streaming) {
        for (; x + 4 * nw <= width; x += 4 * nw) {
            step_at<Depth, Out, Kind, wide>(d, y, u, v, x);
            step_at<Depth, Out, Kind, wide>(d, y, u, v, x + nw);
            step_at<Depth, Out, Kind, wide>(d, y, u, v, x + 2 * nw);
            step_at<Depth, Out, Kind, wide>(d, y, u, v, x + 3 * nw);
            for (intptr_t line = 0; line < 4 * nw * Depth::sample_bytes; line += 64) {
                const intptr_t ahead = intptr_t(x) * Depth::sample_bytes + 256 + line;
                _mm_prefetch(reinterpret_cast<const char *>(y + ahead), _MM_HINT_NTA);
                _mm_prefetch(reinterpret_cast<const char *>(u + ahead), _MM_HINT_NTA);
                _mm_prefetch(reinterpret_cast<const char *>(v + ahead), _MM_HINT_NTA);
            }
        }
    }
    if constexpr (nw != n)
        for (; x + nw <= width; x += nw) step_at<Depth, Out, Kind, wide>(d, y, u, v, x);
    for (; x + n <= width; x += n) step_at<Depth, Out, narrow_kind, __m128i>(d, y, u, v, x);
    if (x < width) step_at<Depth, Out, store_kind::ordinary, __m128i>(d, y, u, v, width - n);
}

}  // namespace yuv
}  // namespace korvan

KORVAN_VECTOR_TEMPLATES_END
