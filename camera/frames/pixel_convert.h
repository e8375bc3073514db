// Pixel conversions on the host side: packed module output to RGB
// pictures and RGB to a Bayer mosaic (RGB to planar YUV is rgb_to_yuv.h).
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/frames/frames.h"
#include "camera/pictures/image.h"

namespace korvan_camera {

// "BGR3" and "BGR4" to 8-bit RGB (the fourth byte of "BGR4" is padding and
// is dropped); "RGB6" to 16-bit RGB (its fourth word is dropped).
image rgb_image_from_packed(const frame &packed);

// Colour of pixel (x, y) of a Bayer frame whose FourCC has this colour
// order: 0 = R, 1 = G, 2 = B.
int bayer_channel(int phase, int32_t x, int32_t y);

// "BA81", "GBRG", "GRBG", "RGGB".
const std::vector<std::string> &bayer_pattern_names();
// Colour order of row 0 (0 = B,G; 1 = G,B; 2 = G,R; 3 = R,G) of a pattern
// (an 8-bit or a 16-bit Bayer FourCC).
int bayer_phase_of(uint32_t fourcc);

// The Bayer FourCC of a colour order at a depth (8: "BA81", "GBRG",
// "GRBG", "RGGB"; 16: "BG16", "GB16", "BA16", "RG16").
uint32_t bayer_fourcc(int phase, int depth);

// The colour order named by a Bayer FourCC of either depth, or by the
// order's common name ("bggr", "gbrg", "grbg", "rggb"), in any case; -1
// for any other name.
int bayer_phase_named(const std::string &name);

// Keeps, at every pixel of an RGB image (any depth), the one colour that
// the pattern samples there: a grey image of the given depth (16 bits are
// reduced to 8 or 8 bits widened to 16 as to_rgb does).
image mosaic_from_rgb(const image &rgb, uint32_t pattern, int depth = 8);

// An 8-bit grey image as a one-plane 8-bit frame with the given FourCC.
frame frame_from_grey8(const image &grey, uint32_t fourcc);

// A one-channel mosaic image as the Bayer frame of its depth: 8-bit
// samples in "BA81".."RGGB", 16-bit ones in "BG16".."RG16".
frame bayer_frame(const image &mosaic, int phase);

}  // namespace korvan_camera
