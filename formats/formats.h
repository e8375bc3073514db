// Image descriptors, FourCC codes and Bayer colour order shared by every
// subsystem of the module.
#pragma once

#include <stdint.h>

#include "formats/format_registry.h"
#include "korvan_img_filter.h"

namespace korvan {

// Start of row r of a plane. The product is formed as a signed
// address-sized value so negative pitches and rows -1 / height work alike.
inline uint8_t *plane_row(const img_plane &plane, int32_t r) {
    return plane.data + intptr_t(r) * intptr_t(plane.pitch);
}

}  // namespace korvan
