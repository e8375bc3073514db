/*
 * Prepares what develop.cpp needs around the demosaic: its colour parameters, lookup tables with
 * one entry for each 16-bit sample value, and the final turn of the picture. The tables do the
 * curve arithmetic up front, so the pixel loops only index them. Apart from the turn, which runs
 * on several threads, the functions depend on their arguments alone.
 */
#include "camera/develop_pipeline.h"

#include <math.h>

#include "camera/parallel_rows.h"

namespace korvan_camera {

color_params develop_color_params(const std::array<float, 3> &gains, bool use_matrix,
                                  const std::array<float, 9> &matrix) {
    color_params p{};
    p.contrast = 0;
    p.brightness = 0;
    p.saturation = 1;
    p.hue = 0;
    if (use_matrix) {
        // Column j multiplies camera channel j, so scaling it applies that gain before the matrix.
        // With gains 2, 1, 1.5 the row 1.5, -0.4, -0.1 becomes 3, -0.4, -0.15.
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                p.color_matrix[i][j] = matrix[size_t(3 * i + j)] * gains[size_t(j)];
        p.color_matrix_enabled = 1;
        p.gain_r = p.gain_g = p.gain_b = 1;
    } else {
        p.color_matrix_enabled = 0;
        p.gain_r = gains[0];
        p.gain_g = gains[1];
        p.gain_b = gains[2];
    }
    return p;
}

std::vector<uint16_t> srgb_curve_table(uint16_t top) {
    std::vector<uint16_t> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const double x = v / 65535.0;
        const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
        t[v] = uint16_t(lround(e * top));
    }
    return t;
}

std::vector<float> srgb_decode_table() {
    std::vector<float> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const double e = v / 65535.0;
        t[v] = float(e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4));
    }
    return t;
}

std::vector<uint16_t> linear_table(uint16_t top) {
    std::vector<uint16_t> t(65536);
    // Adding 32767 rounds to nearest, and the largest sum, 65535 * 65535 + 32767, still fits 32
    // bits. For top 255, v = 128 gives 0 and v = 129 gives 1.
    for (uint32_t v = 0; v < 65536; ++v) t[v] = uint16_t((v * top + 32767u) / 65535u);
    return t;
}

image oriented(image in, int orientation, int threads) {
    if (orientation == 0) return in;
    const bool transpose = (orientation & 4) != 0;
    const int32_t w = transpose ? in.height : in.width, h = transpose ? in.width : in.height;
    image out(w, h, in.channels, in.depth);
    const int ch = in.channels;
    parallel_rows(h, threads, 1, 64, [&](int32_t first, int32_t end) {
        for (int32_t r = first; r < end; ++r) {
            uint16_t *dst = out.pixel(0, r);
            for (int32_t c = 0; c < w; ++c) {
                // Walks the output and looks up the source of each pixel. For orientation 6,
                // output (0, 0) takes the last row of column 0: the bottom left corner moves to
                // the top left.
                int32_t sr = transpose ? c : r, sc = transpose ? r : c;
                if (orientation & 2) sr = in.height - 1 - sr;
                if (orientation & 1) sc = in.width - 1 - sc;
                const uint16_t *src = in.pixel(sc, sr);
                for (int k = 0; k < ch; ++k) dst[size_t(c) * size_t(ch) + size_t(k)] = src[k];
            }
        }
    });
    return out;
}

}  // namespace korvan_camera
