// RGB to full-range planar YUV 4:4:4, matched to the module's YUV-to-RGB
// conversion (slot 6) so that the round trip gives the RGB back.
//
// Slot 6 turns (Y, U, V) into R = Y + floor(kr v), G = Y + floor(-kgv v -
// kgu u), B = Y + floor(kb u) in fixed point (u = U - centre, v = V -
// centre; 1/64 units at 8 bits, 1/16384 at 16), each clamped. Exact
// equations (Kr = 0.299, Kb = 0.114) rounded to nearest do not invert it:
// its coefficients are not the exact ones, and its divisions round down, so
// red came back 1.5 levels low and blue 0.6 high on a photograph. About one
// RGB triple in four is an output of slot 6 at all, so each pixel takes the
// (Y, U, V) whose slot-6 result is nearest: the continuous inverse of slot
// 6's own equations, then the integer neighbours around it, compared by
// the largest channel error; among equals, the one that relies least on
// slot 6's clamping (so black and white keep neutral chroma), then the one
// that best pays back the errors of the pixels before it in the row, so
// that no channel's mean drifts. Where slot 6 can give a pixel within one level (everywhere but
// the most saturated colours: at 8 bits, 237 of the 2^24 triples, such as
// pure red or blue from 252 up, are 2 or 3 levels from any output of
// slot 6), it comes back within one level.
#pragma once

#include <stdint.h>

#include "camera/frames/frames.h"
#include "camera/pictures/image.h"

namespace korvan_camera {

// Pixels [0, n) of an interleaved row (channels samples a pixel, the first
// three R, G, B) to the Y, U and V rows of a "YU8p" or "YUGp" frame.
void rgb_row_to_yuv(const uint8_t *rgb, int channels, int32_t n, uint8_t *y, uint8_t *u, uint8_t *v);
void rgb_row_to_yuv(const uint16_t *rgb, int channels, int32_t n, uint16_t *y, uint16_t *u, uint16_t *v);

// An 8-bit RGB image to "YU8p", a 16-bit one to "YUGp", on up to threads
// threads (each row is converted on its own, so the frame is the same on
// any number).
frame yuv444_from_rgb(const image &rgb, int threads = 1);

}  // namespace korvan_camera
