// The channel passes on 256-bit vectors (built with -mavx2; called only
// where the processor has AVX2).
#include "python/src/channel_passes_impl.h"

namespace korvan_python {
const channel_passes passes_avx2 = passes::passes<__m256i>();
}  // namespace korvan_python
