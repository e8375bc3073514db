// Fast Bayer demosaic (slot 2 of the function list): 8-bit Bayer frames or
// stripes to packed "BGR4" (B, G, R, 255) or "BGR3" (B, G, R), each output
// row computed from its own source row and the rows above and below it.
#pragma once

#include "simd/intrinsics.h"
#include <stdint.h>

#include "formats/formats.h"
#include "simd/attributes.h"

namespace korvan {

// How a call applies its colour matrix: not at all, with byte coefficients
// and 16-bit sums where that is exact, or with 32-bit sums.
enum class matrix_kind : uint8_t { off, bytes, wide };
constexpr int matrix_kind_count = 3;

// Built once per call from the host's fast_demosaic_params and handed
// read-only to every row kernel of the call.
struct fast_kernel_context {
    // Matrix entries m (row-major, 64 = 1.0) laid out for 16-bit multiply-add
    // into 32-bit sums: for output channel c (0 = R, 1 = G, 2 = B),
    // rg_pair[c] repeats (m[3c], m[3c + 1]) and b_pair[c] repeats
    // (m[3c + 2], 0).
    __m128i rg_pair[3];
    __m128i b_pair[3];
    // The same as signed bytes for 8-bit by 8-bit multiply-add, used when
    // matrix is matrix_kind::bytes: (m[3c], m[3c + 1]) and (m[3c + 2], 0),
    // and (0, m[3c + 2]) for pairs whose high byte is the B value.
    __m128i rg_bytes[3];
    __m128i b_bytes[3];
    __m128i b_bytes_odd[3];
#if defined(__ARM_NEON)
    // Entry k in every 16-bit lane of entries[k], for NEON's 16-bit
    // multiplies (fast_kernels.h).
    __m128i entries[9];
#endif
    matrix_kind matrix;
    bool smooth_green;
};

// The four row addresses one output row needs.
struct fast_row_record {
    const uint8_t *above;  // source row above the output row
    const uint8_t *row;    // source row of the output row
    const uint8_t *below;  // source row below the output row
    uint8_t *dst;          // destination row
};

// Row kernel: writes the whole destination row from columns 0..width-1 of
// the three source rows, pixel 0 a copy of pixel 1.
using fast_row_fn = void (*)(const fast_kernel_context *ctx, const fast_row_record *rec,
                                int32_t width);

void fill_fast_kernel_context(fast_kernel_context *ctx, const fast_demosaic_params *params);

// Per-row dispatchers: pick the kernel for the row's Bayer phase (0..3),
// the call's options and the store kind the destination row's alignment
// allows, and run it.
void dispatch_fast_row_bgr4(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx);
void dispatch_fast_row_bgr3(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx);

// Transforms of slot 2; width >= 18, height >= 2, any parity.
void KORVAN_ENTRY demosaic_fast_bgr4(img_buffer dst, img_buffer src,
                                     const fast_demosaic_params *params);
void KORVAN_ENTRY demosaic_fast_bgr3(img_buffer dst, img_buffer src,
                                     const fast_demosaic_params *params);

}  // namespace korvan
