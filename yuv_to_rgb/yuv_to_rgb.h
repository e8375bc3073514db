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
// cache and issues no store fence.
void KORVAN_ENTRY yuv16_to_rgb6_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_rgb6_plain(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr4_stream(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr4_plain(img_buffer dst, img_buffer src);

struct bgr16 {
    uint16_t b, g, r;
};

// One 16-bit pixel: coefficients in units of 1/16384, chroma centred on
// 32768, quotients rounded toward zero and clamped to 0..65535. The vector
// steps round toward minus infinity instead; the two differ only for
// negative quotients, which the clamp turns into 0 either way.
inline bgr16 yuv16_pixel_to_bgr(uint16_t y_sample, uint16_t u_sample, uint16_t v_sample) {
    const int32_t y = int32_t(y_sample) << 14;
    const int32_t u = int32_t(u_sample) - 32768;
    const int32_t v = int32_t(v_sample) - 32768;
    auto clamp = [](int32_t q) { return uint16_t(q < 0 ? 0 : q > 65535 ? 65535 : q); };
    return bgr16{clamp((y + 28999 * u) / 16384), clamp((y - 11698 * v - 5636 * u) / 16384),
                 clamp((y + 22986 * v) / 16384)};
}

}  // namespace korvan
