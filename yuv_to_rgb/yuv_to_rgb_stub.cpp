/*
 * Gives the five format conversions empty bodies, so a call returns at once and leaves the
 * destination pixels unwritten.
 */
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace korvan {
void KORVAN_ENTRY yuv16_to_bgr4(img_buffer, img_buffer) {}
void KORVAN_ENTRY yuv16_to_bgr3(img_buffer, img_buffer) {}
void KORVAN_ENTRY yuv16_to_rgb6(img_buffer, img_buffer) {}
void KORVAN_ENTRY yuv8_to_bgr4(img_buffer, img_buffer) {}
void KORVAN_ENTRY yuv8_to_bgr3(img_buffer, img_buffer) {}
}  // namespace korvan
