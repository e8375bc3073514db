// The packed row passes on 128-bit vectors (built with -mavx, which the
// module needs too), and the choice between them and the 256-bit ones.
#include "host/korvan_host.h"
#include "host/packed_rows_impl.h"

namespace korvan_host {
const packed_row_passes packed_row_passes_avx1 = passes::passes<__m128i>();

void packed_rows_fence() { _mm_sfence(); }

const packed_row_passes &packed_row_passes_for_processor() {
    static const bool avx2 = detect_cpu_support().avx2;
    return avx2 ? packed_row_passes_avx2 : packed_row_passes_avx1;
}
}  // namespace korvan_host
