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

// "BA81", "GBRG", "GRBG", "RGGB". (Colour orders, their FourCCs and the
// colour of each site are the format registry's: formats/format_registry.h.)
const std::vector<std::string> &bayer_pattern_names();

// The colour order named by a Bayer FourCC of either depth, or by the
// order's common name ("bggr", "gbrg", "grbg", "rggb"), in any case; -1
// for any other name.
int bayer_phase_named(const std::string &name);

// Keeps, at every pixel of an RGB image (any depth), the one colour that
// the pattern samples there: a grey image of the given depth (16 bits are
// reduced to 8 or 8 bits widened to 16 as to_rgb does). A pattern that is
// no Bayer format of the registry is an argument error.
image mosaic_from_rgb(const image &rgb, uint32_t pattern, int depth = 8);

// An 8-bit grey image as a one-plane 8-bit frame with the given FourCC.
frame frame_from_grey8(const image &grey, uint32_t fourcc);

// A one-channel mosaic image as the Bayer frame of its depth: 8-bit
// samples in "BA81".."RGGB", 16-bit ones in "BG16".."RG16".
frame bayer_frame(const image &mosaic, int phase);

}  // namespace korvan_camera
