// Planar YUV to packed RGB conversions (slot 6 of the function list).
#pragma once

#include "formats/formats.h"

namespace korvan {

// "YUGp" sources, 16-bit samples.
void KORVAN_ENTRY yuv16_to_bgr4(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_bgr3(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv16_to_rgb6(img_buffer dst, img_buffer src);

// "YU8p" sources, 8-bit samples, width >= 16.
void KORVAN_ENTRY yuv8_to_bgr4(img_buffer dst, img_buffer src);
void KORVAN_ENTRY yuv8_to_bgr3(img_buffer dst, img_buffer src);

}  // namespace korvan
