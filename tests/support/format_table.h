// The formats the selectors know: planes and bytes per pixel in each, for
// tests that lay out buffers of any accepted pair.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan_test {

struct format_info {
    uint32_t fourcc;
    int planes, pixel_bytes;
};

constexpr uint32_t fourcc_of(const char (&c)[5]) { return KORVAN_FOURCC(c[0], c[1], c[2], c[3]); }

// Indexed by the fuzzer's input: keep the order.
constexpr format_info known_formats[] = {
    {fourcc_of("BA81"), 1, 1}, {fourcc_of("GBRG"), 1, 1}, {fourcc_of("GRBG"), 1, 1}, {fourcc_of("RGGB"), 1, 1},
    {fourcc_of("BG16"), 1, 2}, {fourcc_of("GB16"), 1, 2}, {fourcc_of("BA16"), 1, 2}, {fourcc_of("RG16"), 1, 2},
    {fourcc_of("Y800"), 1, 1}, {fourcc_of("Y16 "), 1, 2}, {fourcc_of("YU8p"), 3, 1}, {fourcc_of("YUGp"), 3, 2},
    {fourcc_of("BGR3"), 1, 3}, {fourcc_of("BGR4"), 1, 4}, {fourcc_of("RGB6"), 1, 8},
};
constexpr int known_format_count = int(sizeof known_formats / sizeof known_formats[0]);

// The entry of a code, or null for a code the selectors do not know.
inline const format_info *format_of(uint32_t code) {
    for (const format_info &f : known_formats)
        if (f.fourcc == code) return &f;
    return nullptr;
}

}  // namespace korvan_test
