// The vector steps of develop's picture pipeline between the demosaic and
// the colour step, on rows of float planes: the module's "RGB6" rows to
// planes of green and the colour differences, the 3x3 median over a
// plane, and the planes back to the colour step's table indices.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace korvan_camera {

// n rows of "RGB6" pixels (words B, G, R, A; rows pitch bytes apart, each
// readable up to stride pixels) to planes of green, red - green and blue -
// green, rows stride floats apart.
void rgb6_to_planes(const uint8_t *rows, ptrdiff_t pitch, int32_t n, int32_t stride, float *green, float *red,
                    float *blue);

// One pass of the 3x3 median over n rows of w values (rows `stride`
// apart, stride at least w; what lies past w is garbage in and out), rows
// and columns outside replicated from the edge.
void median3x3(const float *in, float *out, int32_t w, int32_t stride, int32_t n, std::vector<float> &work);

// One row of green and the differences (stride values each) to the colour
// step's table indices of red, green and blue: each colour clamped to
// 0..65535 and rounded to nearest.
void planes_to_indices(const float *green, const float *red, const float *blue, int32_t stride, int32_t *ri,
                       int32_t *gi, int32_t *bi);

// The colour step after the demosaic, in linear light: the decoding table,
// one affine transform in single precision (camera matrix, exposure and
// controls composed beforehand in double precision), clipping and the
// output table.
struct colour_transform {
    float m[9];
    float offset[3];
    float scale = 1;         // decoded samples times scale: linear camera colour, 1 = white
    bool blend = false;      // rebuild clipped colours (highlight_mode::blend)
    const float *decode;     // 65536 entries: sample to linear 0..1
    const uint16_t *output;  // 65536 entries: linear 16-bit to output sample
};

// Pixels [0, n) given by decoding-table indices r, g, b to three output
// samples each (T: uint8_t or uint16_t), each product and sum rounded in the
// order written; work holds the rows between the steps.
template <typename T>
void colour_row(const colour_transform &t, const int32_t *r, const int32_t *g, const int32_t *b, int32_t n, T *out,
                std::vector<float> &work);

}  // namespace korvan_camera
