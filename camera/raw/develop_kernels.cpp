#include "camera/raw/develop_kernels.h"

// Plain loops over columns that the compiler vectorises (this file is built
// with the vectoriser on, camera/raw/CMakeLists.txt): a < b ? a : b and
// a > b ? a : b are what the vector minimum and maximum instructions
// compute, so the vector steps and any scalar remainder agree bit for bit.

namespace korvan_camera {

namespace {

inline float lesser(float a, float b) { return a < b ? a : b; }
inline float greater(float a, float b) { return a > b ? a : b; }
// The middle one of three.
inline float middle(float a, float b, float c) { return greater(lesser(a, b), lesser(greater(a, b), c)); }

// Each column of the three rows sorted: the lowest, middle and highest
// values, at x + 1.
void sort_columns(const float *__restrict a, const float *__restrict b, const float *__restrict c, int32_t n,
                  float *__restrict low, float *__restrict mid, float *__restrict high) {
    for (int32_t x = 0; x < n; ++x) {
        const float lo = lesser(a[x], b[x]), hi = greater(a[x], b[x]);
        low[x + 1] = lesser(lo, c[x]);
        high[x + 1] = greater(hi, c[x]);
        mid[x + 1] = greater(lo, lesser(hi, c[x]));
    }
}

// v clamped to 0..65535 (NaN to 0), then rounded to nearest.
inline int32_t table_index(float v) { return int32_t(lesser(greater(v, 0.0f), 65535.0f) + 0.5f); }

}  // namespace

void rgb6_to_planes(const uint8_t *rows, ptrdiff_t pitch, int32_t n, int32_t stride, float *green, float *red,
                    float *blue) {
    for (int32_t i = 0; i < n; ++i) {
        // Words B, G, R, A per pixel.
        const uint16_t *__restrict bgra = reinterpret_cast<const uint16_t *>(rows + ptrdiff_t(i) * pitch);
        const size_t at = size_t(i) * size_t(stride);
        float *__restrict g = green + at, *__restrict r = red + at, *__restrict b = blue + at;
        for (int32_t x = 0; x < stride; ++x) {
            const float gx = float(bgra[4 * x + 1]);
            g[x] = gx;
            r[x] = float(bgra[4 * x + 2]) - gx;
            b[x] = float(bgra[4 * x]) - gx;
        }
    }
}

// Each column of three sorted, then the median is the middle of (the
// largest of the lows, the middle of the middles, the smallest of the
// highs).
void median3x3(const float *in, float *out, int32_t w, int32_t stride, int32_t n, std::vector<float> &work) {
    work.resize(3 * size_t(stride + 8));
    float *__restrict low = work.data(), *__restrict mid = low + stride + 8, *__restrict high = mid + stride + 8;
    for (int32_t i = 0; i < n; ++i) {
        const float *__restrict a = in + size_t(i > 0 ? i - 1 : 0) * size_t(stride);
        const float *__restrict b = in + size_t(i) * size_t(stride);
        const float *__restrict c = in + size_t(i + 1 < n ? i + 1 : n - 1) * size_t(stride);
        sort_columns(a, b, c, stride, low, mid, high);
        low[0] = low[1], mid[0] = mid[1], high[0] = high[1];
        low[w + 1] = low[w], mid[w + 1] = mid[w], high[w + 1] = high[w];
        float *__restrict o = out + size_t(i) * size_t(stride);
        for (int32_t x = 0; x < stride; ++x) {
            const float l = greater(greater(low[x], low[x + 1]), low[x + 2]);
            const float h = lesser(lesser(high[x], high[x + 1]), high[x + 2]);
            const float m = middle(mid[x], mid[x + 1], mid[x + 2]);
            o[x] = middle(l, m, h);
        }
    }
}

void planes_to_indices(const float *__restrict green, const float *__restrict red, const float *__restrict blue,
                       int32_t stride, int32_t *__restrict ri, int32_t *__restrict gi, int32_t *__restrict bi) {
    for (int32_t x = 0; x < stride; ++x) {
        ri[x] = table_index(green[x] + red[x]);
        gi[x] = table_index(green[x]);
        bi[x] = table_index(green[x] + blue[x]);
    }
}

}  // namespace korvan_camera
