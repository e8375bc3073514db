// The formats the selectors know: planes and bytes per pixel in each, for
// tests that lay out buffers of any accepted pair.
#pragma once

#include <stdint.h>

#include "formats/formats.h"
#include "korvan_img_filter.h"

namespace korvan_test {

struct format_info {
    uint32_t fourcc;
    int planes, pixel_bytes;
};

using korvan::fourcc;

// Indexed by the fuzzer's input: keep the order.
constexpr format_info known_formats[] = {
    {fourcc("BA81"), 1, 1}, {fourcc("GBRG"), 1, 1}, {fourcc("GRBG"), 1, 1}, {fourcc("RGGB"), 1, 1},
    {fourcc("BG16"), 1, 2}, {fourcc("GB16"), 1, 2}, {fourcc("BA16"), 1, 2}, {fourcc("RG16"), 1, 2},
    {fourcc("Y800"), 1, 1}, {fourcc("Y16 "), 1, 2}, {fourcc("YU8p"), 3, 1}, {fourcc("YUGp"), 3, 2},
    {fourcc("BGR3"), 1, 3}, {fourcc("BGR4"), 1, 4}, {fourcc("RGB6"), 1, 8},
};
constexpr int known_format_count = int(sizeof known_formats / sizeof known_formats[0]);

// The entry of a code, or null for a code the selectors do not know.
inline const format_info *format_of(uint32_t code) {
    for (const format_info &f : known_formats)
        if (f.fourcc == code) return &f;
    return nullptr;
}

}  // namespace korvan_test
