// The packed row passes on 256-bit vectors (built with -mavx2; called only
// where the processor has AVX2).
#include "host/packed_rows_impl.h"

namespace korvan_host {
const packed_row_passes packed_row_passes_avx2 = passes::passes<__m256i>();
}  // namespace korvan_host
