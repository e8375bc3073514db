// The channel passes on 128-bit vectors (built with -mavx, which the
// module needs too), and the choice between them and the 256-bit ones.
#include "host/korvan_host.h"
#include "python/src/channel_passes_impl.h"

namespace korvan_python {
const channel_passes passes_avx1 = passes::passes<__m128i>();

const channel_passes &passes_for_processor() {
    static const bool avx2 = korvan_host::detect_cpu_support().avx2;
    return avx2 ? passes_avx2 : passes_avx1;
}
}  // namespace korvan_python
