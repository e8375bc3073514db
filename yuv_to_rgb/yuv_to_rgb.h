// Planar YUV to packed RGB conversions (slot 6 of the function list).
#pragma once

#include <stdint.h>

#include "formats/formats.h"
#include "simd/attributes.h"

namespace korvan {

// "YUGp" sources, 16-bit samples.
void KORVAN_ENTRY yuv16_to_bgr4(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_bgr3(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_rgb6(img_buffer dst, img_buffer src);

// "YU8p" sources, 8-bit samples, width >= 16.
void KORVAN_ENTRY yuv8_to_bgr4(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr3(img_buffer dst, img_buffer src);

// Store variants of the conversions whose destination passes the alignment
// test (plane-0 address and |pitch| multiples of 16). Both variants write
// identical bytes; the streaming one keeps large destinations out of the
// cache.
void KORVAN_ENTRY yuv16_to_bgr4_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_bgr4_plain(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_bgr3_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_bgr3_plain(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_rgb6_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_rgb6_plain(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr4_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr4_plain(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr3_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr3_plain(img_buffer dst, img_buffer src);

// Full-range conversion coefficients, in units of 2^-frac_bits:
//   B = Y + b_u (U - centre), G = Y + g_u (U - centre) + g_v (V - centre),
//   R = Y + r_v (V - centre).
struct yuv8_coefficients {
    static constexpr int frac_bits = 6;
    static constexpr int centre = 128;
    static constexpr int b_u = 111, g_u = -22, g_v = -45, r_v = 88;
};
struct yuv16_coefficients {
    static constexpr int frac_bits = 14;
    static constexpr int centre = 32768;
    static constexpr int b_u = 28999, g_u = -5636, g_v = -11698, r_v = 22986;
};

struct bgr16 {
    uint16_t b, g, r;
};

// One 16-bit pixel: quotients rounded toward zero and clamped to 0..65535.
// The vector steps round toward minus infinity instead; the two differ only
// for negative quotients, which the clamp turns into 0 either way.
inline bgr16 yuv16_pixel_to_bgr(uint16_t y_sample, uint16_t u_sample, uint16_t v_sample) {
    using c = yuv16_coefficients;
    const int32_t y = int32_t(y_sample) << c::frac_bits;
    const int32_t u = int32_t(u_sample) - c::centre;
    const int32_t v = int32_t(v_sample) - c::centre;
    constexpr int32_t one = 1 << c::frac_bits;
    auto clamp = [](int32_t q) { return uint16_t(q < 0 ? 0 : q > 65535 ? 65535 : q); };
    return bgr16{clamp((y + c::b_u * u) / one), clamp((y + c::g_v * v + c::g_u * u) / one),
                 clamp((y + c::r_v * v) / one)};
}

}  // namespace korvan
