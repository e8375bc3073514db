// Per-row dispatchers of the fast demosaic: kernel choice by phase, options
// and store kind.
#include "demosaic_fast/fast_kernels.h"

namespace korvan {

using fast::fast_kernel_family;

void dispatch_fast_row_bgr4(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx) {
    // Streaming stores need a 16-byte-aligned row start; rows of one frame
    // may differ when the pitch is not a multiple of 16.
    const bool aligned = (reinterpret_cast<uintptr_t>(rec->dst) & 15) == 0;
    const int index = fast::kernel_index(phase, *ctx);
    const fast_row_fn kernel =
        aligned ? fast_kernel_family<bgr4_format, store_kind::streaming>::kernels[index]
                : fast_kernel_family<bgr4_format, store_kind::ordinary>::kernels[index];
    kernel(ctx, rec, width);
}

void dispatch_fast_row_bgr3(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx) {
    fast_kernel_family<bgr3_format, store_kind::ordinary>::kernels[fast::kernel_index(phase, *ctx)](
        ctx, rec, width);
}

}  // namespace korvan
