// Image descriptors, FourCC codes and Bayer colour order shared by every
// subsystem of the module.
#pragma once

#include <stdint.h>

#include "korvan_img_filter.h"

namespace korvan {

// The FourCC of a four-character name, as KORVAN_FOURCC forms it.
constexpr uint32_t fourcc(const char *code) { return KORVAN_FOURCC(code[0], code[1], code[2], code[3]); }

// Start of row r of a plane. The product is formed as a signed
// address-sized value so negative pitches and rows -1 / height work alike.
inline uint8_t *plane_row(const img_plane &plane, int32_t r) {
    return plane.data + intptr_t(r) * intptr_t(plane.pitch);
}

// Colour order of row 0 of a raw buffer with this FourCC. Codes outside
// the table give bayer_phase_gb.
bayer_phase bayer_phase_from_fourcc(uint32_t code);

}  // namespace korvan
