// The five source rows that the plane filter's row kernels read.
#pragma once

#include <stdint.h>

#include "simd/attributes.h"

namespace korvan {

// Source rows -2..2 around the row being filtered, reached through the
// signed pitch (so a negative pitch walks upwards in memory).
struct rows5 {
    const uint8_t *r[5];
};

KORVAN_INLINE rows5 rows_around(const uint8_t *src, int32_t pitch) {
    const intptr_t p = pitch;
    return rows5{{src - 2 * p, src - p, src, src + p, src + 2 * p}};
}

}  // namespace korvan
