// The demo's built-in test chart.
#pragma once

#include <stdint.h>

#include "camera/pictures/image.h"

namespace korvan_camera {

// An RGB chart of the given size and depth (8 or 16 bits): colour bars
// across the top, ramps of grey, red, green and blue in the middle, and a
// zone plate at the bottom whose frequency reaches the pixel grid's limit
// at the left and right edges. The 8-bit and 16-bit charts of one size show
// the same picture, each rounded to its own depth.
image make_test_chart(int32_t width, int32_t height, int depth);

// The chart with noise of up to 16 8-bit code values added to every sample
// (the same noise field at both depths, scaled to 16 bits), clamped to the
// sample range: an input that shows what noise reduction does.
image noisy_test_chart(int32_t width, int32_t height, int depth);

}  // namespace korvan_camera
