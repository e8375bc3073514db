/*
 * Compiles the shared demosaic steps for the baseline target and dispatches at run time, falling
 * back to them where the AVX2 build or processor support is absent.
 */
#include "camera/raw/lmmse_demosaic.h"

#include "camera/raw/lmmse_demosaic_impl.h"
#include "host/korvan_host.h"

namespace korvan_camera {

void lmmse_demosaic_rows_baseline(const frame &mosaic, int32_t first, int32_t end, float *green, float *red,
                                  float *blue, int32_t stride) {
    // The unnamed namespace gives this file its own copy, so the linker cannot substitute the AVX2
    // one.
    demosaic_rows(mosaic, first, end, green, red, blue, stride);
}

void lmmse_demosaic_rows(const frame &mosaic, int32_t first, int32_t end, float *green, float *red, float *blue,
                         int32_t stride) {
#if defined(KORVAN_LMMSE_AVX2)
    // Detected once, on the first call; the language serialises this initialisation between
    // threads.
    static const bool avx2 = korvan_host::detect_cpu_support().avx2;
    if (avx2) return lmmse_demosaic_rows_avx2(mosaic, first, end, green, red, blue, stride);
#endif
    demosaic_rows(mosaic, first, end, green, red, blue, stride);
}

}  // namespace korvan_camera
