// Per-row dispatchers of the fast demosaic: kernel choice by phase, options
// and store kind.
#include "demosaic_fast/fast_kernels.h"

namespace korvan {

using fast::fast_kernel_family;

namespace {

// Streaming stores need a 16-byte-aligned row start; rows of one frame
// may differ when the pitch is not a multiple of 16. Every block the
// streaming kernels store with them starts at a multiple of 16 pixels,
// 64 or 48 bytes from the row start.
template <typename Out>
void dispatch_by_alignment(int phase, const fast_row_record *rec, int32_t width, const fast_kernel_context *ctx) {
    const bool aligned = (reinterpret_cast<uintptr_t>(rec->dst) & 15) == 0;
    const int index = fast::kernel_index(phase, *ctx);
    const fast_row_fn kernel = aligned ? fast_kernel_family<Out, store_kind::streaming>::kernels[index]
                                       : fast_kernel_family<Out, store_kind::ordinary>::kernels[index];
    kernel(ctx, rec, width);
}

}  // namespace

void dispatch_fast_row_bgr4(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx) {
    dispatch_by_alignment<bgr4_format>(phase, rec, width, ctx);
}

void dispatch_fast_row_bgr3(int phase, const fast_row_record *rec, int32_t width,
                   const fast_kernel_context *ctx) {
    dispatch_by_alignment<bgr3_format>(phase, rec, width, ctx);
}

}  // namespace korvan
