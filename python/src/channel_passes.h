// Row passes from the module's packed channel order to the one a numpy
// caller asks for: red and blue exchanged, and 16-bit four-channel pixels
// narrowed to three. They run on each stripe right after the module has
// written it into scratch rows that are still in the core's cache, and
// write the caller's rows.
#pragma once

#include <stdint.h>

namespace korvan_python {

// One row of `width` pixels from `from` to `to` (never the same memory).
using row_pass = void (*)(const uint8_t *from, uint8_t *to, int32_t width);

struct channel_passes {
    row_pass swap3_8;          // B, G, R          -> R, G, B          (8-bit)
    row_pass swap4_8;          // B, G, R, A       -> R, G, B, A       (8-bit)
    row_pass swap4_16;         // B, G, R, A       -> R, G, B, A       (16-bit)
    row_pass narrow_16;        // B, G, R, A       -> B, G, R          (16-bit)
    row_pass narrow_swap_16;   // B, G, R, A       -> R, G, B          (16-bit)
};

// The passes for this processor: 256-bit vectors where it has AVX2,
// 128-bit ones otherwise. Both give the bytes of the scalar model.
const channel_passes &passes_for_processor();

// The passes built for 128-bit and 256-bit vectors (the latter only
// called where the processor has AVX2).
extern const channel_passes passes_avx1;
extern const channel_passes passes_avx2;

}  // namespace korvan_python
