/*
 * Computes the colour matrices and lookup tables of a raw development, and turns a picture to its
 * display orientation. Each function works from its arguments alone and keeps no state between
 * calls, so they can run in any order. The control and interpolation matrices are worked out in
 * double precision. The table builders return 65536 entries, one for each 16-bit index, so a
 * lookup by a 16-bit value needs no range check.
 */
#include "camera/raw/develop_pipeline.h"

#include <math.h>

#include "host/korvan_host.h"

namespace korvan_camera {

affine3 colour_controls_matrix(float contrast, float brightness, float saturation, float hue) {
    affine3 t{{{1, 0, 0, 0, 1, 0, 0, 0, 1}}, {{0, 0, 0}}};
    // The module's tone step: gain f pivoting about half of full scale.
    const double a = contrast > 2 ? 2 : contrast < -2 ? -2 : contrast;
    // Contrast 1 gives f = 2 and, at brightness 0, o = -0.5, so half scale stays put: 2 x 0.5 -
    // 0.5 = 0.5. The negative side has half the slope, so the lowest contrast, -2, ends at f = 0
    // and the gain never turns negative, which would invert luma.
    const double f = a > 0 ? 1 + a : a < 0 ? 1 + 0.5 * a : 1;
    const double o = -(f - 1) / 2 + brightness;
    // Returning early keeps the identity exact; the sums below would leave rounding residue in it.
    if (f == 1 && o == 0 && saturation == 1 && hue == 0) return t;
    const double l[3] = {0.299, 0.587, 0.114};
    // Rows of Cb and Cr on R, G, B.
    double cb[3], cr[3];
    for (int j = 0; j < 3; ++j) {
        cb[j] = ((j == 2 ? 1 : 0) - l[j]) / 1.772;
        cr[j] = ((j == 0 ? 1 : 0) - l[j]) / 1.402;
    }
    const double angle = double(hue) * M_PI;
    const double c = cos(angle) * saturation, s = sin(angle) * saturation;
    // Column j is the response to input channel j alone.
    for (int j = 0; j < 3; ++j) {
        const double cb2 = c * cb[j] - s * cr[j], cr2 = s * cb[j] + c * cr[j];
        const double y = f * l[j];
        t.m[size_t(j)] = y + 1.402 * cr2;
        t.m[size_t(6 + j)] = y + 1.772 * cb2;
        // Green is solved from the luma equation, so the weighted sum of the three outputs is y
        // whatever hue and saturation do.
        t.m[size_t(3 + j)] = y - (0.299 * 1.402 * cr2 + 0.114 * 1.772 * cb2) / 0.587;
    }
    // An equal offset on all three channels moves luma only, because chroma is built from
    // differences.
    t.offset = {{o, o, o}};
    return t;
}

color_params develop_color_params(const std::array<float, 3> &gains, bool use_matrix,
                                  const std::array<float, 9> &matrix) {
    color_params p{};
    p.contrast = 0;
    p.brightness = 0;
    p.saturation = 1;
    p.hue = 0;
    if (use_matrix) {
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                p.color_matrix[i][j] = matrix[size_t(3 * i + j)] * gains[size_t(j)];
        p.color_matrix_enabled = 1;
        // The gains are already in the matrix columns; any other value here would apply them
        // twice.
        p.gain_r = p.gain_g = p.gain_b = 1;
    } else {
        p.color_matrix_enabled = 0;
        p.gain_r = gains[0];
        p.gain_g = gains[1];
        p.gain_b = gains[2];
    }
    return p;
}

color_params interpolation_params() {
    // The demosaic's RGB transform for neutral parameters, from its luma
    // row and chroma rows and the constants that take them back to RGB.
    const double l[3] = {0.299, 0.587, 0.114};
    const double u[3] = {-0.173, -0.339, 0.512};
    const double v[3] = {0.512, -0.427, -0.084};
    double t[9];
    for (int j = 0; j < 3; ++j) {
        t[j] = 1.370705 * v[j] + l[j];
        t[3 + j] = (l[j] - 0.698001 * v[j]) - 0.328125 * u[j];
        t[6 + j] = 1.732446 * u[j] + l[j];
    }
    const double det = t[0] * (t[4] * t[8] - t[5] * t[7]) - t[1] * (t[3] * t[8] - t[5] * t[6]) +
                       t[2] * (t[3] * t[7] - t[4] * t[6]);
    // The empty matrix is not read, since use_matrix is false; the call supplies unit gains and
    // neutral controls.
    color_params p = develop_color_params({{1, 1, 1}}, false, {});
    p.color_matrix_enabled = 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) {
            // Inverse by cofactors: entry (i, j) is the cofactor of (j, i).
            const int r0 = (j + 1) % 3, r1 = (j + 2) % 3, c0 = (i + 1) % 3, c1 = (i + 2) % 3;
            // The cyclic indices already carry the cofactor's sign. For i = 0, j = 1 they give
            // t[7] t[2] - t[8] t[1].
            const double cof = t[3 * r0 + c0] * t[3 * r1 + c1] - t[3 * r0 + c1] * t[3 * r1 + c0];
            p.color_matrix[i][j] = float(cof / det);
        }
    return p;
}

std::vector<uint16_t> srgb_curve_table(uint16_t top) {
    std::vector<uint16_t> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const double x = v / 65535.0;
        const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
        // With top = 255, v = 32768 encodes to about 0.7354, or 187.5 and a little more, and is
        // stored as 188.
        t[v] = uint16_t(lround(e * top));
    }
    return t;
}

std::vector<float> srgb_decode_table() {
    std::vector<float> t(65536);
    for (uint32_t v = 0; v < 65536; ++v) {
        const double e = v / 65535.0;
        // 0.04045 is the encoded value of 0.0031308, so both tables change branch at the same
        // point.
        t[v] = float(e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4));
    }
    return t;
}

std::vector<uint16_t> linear_table(uint16_t top) {
    std::vector<uint16_t> t(65536);
    // Adding 32767 rounds to nearest, and the largest sum, 65535 x 65535 + 32767, still fits in 32
    // unsigned bits.
    for (uint32_t v = 0; v < 65536; ++v) t[v] = uint16_t((v * top + 32767u) / 65535u);
    return t;
}

image oriented(image in, int orientation, int threads) {
    if (orientation == 0) return in;
    const bool transpose = (orientation & 4) != 0;
    const int32_t w = transpose ? in.height : in.width, h = transpose ? in.width : in.height;
    image out(w, h, in.channels, in.depth);
    const int ch = in.channels;
    with_sample_type(in.depth, [&](auto sample) {
        using T = decltype(sample);
        korvan_host::for_rows(unsigned(threads), h, 1, 64, [&](int32_t first, int32_t end) {
            for (int32_t r = first; r < end; ++r) {
                T *dst = out.row<T>(r);
                for (int32_t c = 0; c < w; ++c) {
                    int32_t sr = transpose ? c : r, sc = transpose ? r : c;
                    // sr and sc are input coordinates by now, so the mirrors use the input's own
                    // size. Orientation 6 reads output (0, 0) from the first pixel of the last
                    // input row, a quarter turn clockwise.
                    if (orientation & 2) sr = in.height - 1 - sr;
                    if (orientation & 1) sc = in.width - 1 - sc;
                    const T *src = in.pixel<T>(sc, sr);
                    for (int k = 0; k < ch; ++k) dst[size_t(c) * size_t(ch) + size_t(k)] = src[k];
                }
            }
        });
    });
    return out;
}

}  // namespace korvan_camera
