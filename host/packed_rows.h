// Row passes of packed_rows_sink in vector code: red and blue exchanged,
// and 16-bit four-channel pixels narrowed to three, from the runner's
// scratch rows (still in the core's cache) into the caller's frame.
#pragma once

#include <stdint.h>

namespace korvan_host {

// One row of `width` pixels from `from` to `to` (other memory, but for
// swap3_8_in_place, which takes the same row twice).
using row_pass = void (*)(const uint8_t *from, uint8_t *to, int32_t width);

struct packed_row_passes {
    row_pass swap3_8;          // B, G, R          -> R, G, B          (8-bit)
    row_pass swap3_8_in_place; // the same within the row, which stays in the cache
    row_pass swap4_8;          // B, G, R, A       -> R, G, B, A       (8-bit)
    row_pass swap4_16;         // B, G, R, A       -> R, G, B, A       (16-bit)
    row_pass narrow_16;        // B, G, R, A       -> B, G, R          (16-bit)
    row_pass narrow_swap_16;   // B, G, R, A       -> R, G, B          (16-bit)
};

// The passes for this processor: 256-bit vectors where it has AVX2,
// 128-bit ones otherwise. Both give the bytes of the scalar model.
const packed_row_passes &packed_row_passes_for_processor();

// Orders the passes' streaming stores before the stores that follow.
void packed_rows_fence();

// The passes built for 128-bit and 256-bit vectors (the latter only
// called where the processor has AVX2).
extern const packed_row_passes packed_row_passes_avx1;
extern const packed_row_passes packed_row_passes_avx2;

}  // namespace korvan_host
