// The packed row passes on AArch64: the 128-bit passes, whose intrinsics
// compile to NEON through simd/intrinsics.h.
#include "host/korvan_host.h"
#include "host/packed_rows_impl.h"

namespace korvan_host {

void packed_rows_fence() { _mm_sfence(); }

const packed_row_passes &packed_row_passes_for_processor() {
    static const packed_row_passes neon = passes::passes<__m128i>();
    return neon;
}

}  // namespace korvan_host
