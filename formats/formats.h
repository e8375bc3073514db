// Image descriptors, FourCC codes and Bayer colour order shared by every
// subsystem of the module.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan {

constexpr uint32_t fourcc(const char (&code)[5]) {
    return uint32_t(uint8_t(code[0])) | uint32_t(uint8_t(code[1])) << 8 |
           uint32_t(uint8_t(code[2])) << 16 | uint32_t(uint8_t(code[3])) << 24;
}

// Start of row r of a plane. The product is formed as a signed
// address-sized value so negative pitches and rows -1 / height work alike.
inline uint8_t *plane_row(const img_plane &plane, int32_t r) {
    return plane.data + intptr_t(r) * intptr_t(plane.pitch);
}

// Colour order of row 0 of a raw buffer with this FourCC (0..3). Codes
// outside the table give 1.
int bayer_phase_from_fourcc(uint32_t code);

}  // namespace korvan
