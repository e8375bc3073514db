// The LMMSE demosaic built for 256-bit vectors (AVX2, without fused
// multiply-add; camera/raw/CMakeLists.txt), which lmmse_demosaic_rows
// picks where the processor has it.
#include "camera/raw/lmmse_demosaic_impl.h"

namespace korvan_camera {

void lmmse_demosaic_rows_avx2(const frame &mosaic, int32_t first, int32_t end, float *green, float *red,
                              float *blue, int32_t stride) {
    demosaic_rows(mosaic, first, end, green, red, blue, stride);
}

}  // namespace korvan_camera
