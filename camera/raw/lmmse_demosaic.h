// Directional LMMSE demosaic of a 16-bit Bayer frame (Zhang and Wu, 2005)
// with residual interpolation of red and blue,
// the interpolation of develop's default picture.
//
// Green: along each row and each column, the difference of green and the
// site's other colour is first estimated by a 5-tap filter
// (-1 2 2 2 -1) / 4; a 9-tap Gaussian (sigma 2) of it is taken as the
// signal and what it leaves as noise; over 9 samples in the direction the
// linear minimum mean square error estimate of the difference and its
// error variance follow from the mean and the variances of signal and
// noise; the two directions are fused with weights inverse to the squares
// of their error variances summed over 9x9 boxes. Red and blue: residual
// interpolation (Kiku et al., 2013) guided by green: over each 5x5 window
// the colour's samples are fitted as a linear function of green, the fits
// of the windows around a pixel are averaged into a tentative colour, and
// what the samples differ from it is interpolated bilinearly over the
// colour's sites and added.
//
// Arithmetic in single precision, each operation rounded as written (the
// file is compiled without contraction into fused multiply-adds), the
// frame's edges mirrored (row -1 is row 1). Every output pixel depends
// only on the samples around it, computed the same way whichever rows a
// call is given, so striping changes no bit.
#pragma once

#include <stdint.h>

#include "camera/frames/frames.h"

namespace korvan_camera {

// Rows a call reads beyond those it computes, on each side (the frame's
// edges mirrored past them).
constexpr int32_t lmmse_margin = 20;

// Rows [first, end) of the mosaic (a 16-bit Bayer frame, samples 0..65535)
// into three planes of floats: green, red - green and blue - green. Row y
// of the result starts at plane + (y - first) * stride, columns 0 .. width
// - 1.
void lmmse_demosaic_rows(const frame &mosaic, int32_t first, int32_t end, float *green, float *red,
                         float *blue, int32_t stride);

// The same steps built for the target's baseline vectors and, on x86, for
// 256-bit ones (to be called only where the processor has AVX2):
// lmmse_demosaic_rows calls the widest the processor runs. All give the
// same bits.
void lmmse_demosaic_rows_baseline(const frame &mosaic, int32_t first, int32_t end, float *green, float *red,
                                  float *blue, int32_t stride);
void lmmse_demosaic_rows_avx2(const frame &mosaic, int32_t first, int32_t end, float *green, float *red,
                              float *blue, int32_t stride);

}  // namespace korvan_camera
