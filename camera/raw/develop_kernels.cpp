#include "camera/raw/develop_kernels.h"

#include <math.h>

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

// A pixel with a colour above white keeps the brightness of its unclipped
// colours and takes the chroma magnitude of its clipped version, which is
// near neutral: highlights fade to white with the detail the unclipped
// colours still hold.
void rebuild_highlight(float &r, float &g, float &b) {
    if (r <= 1 && g <= 1 && b <= 1) return;
    float c[3] = {r, g, b};
    const float mean = (c[0] + c[1] + c[2]) / 3;
    float clipped[3], ccu = 0, ccc = 0;
    for (int k = 0; k < 3; ++k) clipped[k] = lesser(c[k], 1.0f);
    const float clipped_mean = (clipped[0] + clipped[1] + clipped[2]) / 3;
    for (int k = 0; k < 3; ++k) {
        ccu += (c[k] - mean) * (c[k] - mean);
        ccc += (clipped[k] - clipped_mean) * (clipped[k] - clipped_mean);
    }
    const float ratio = ccu > 0 ? sqrtf(ccc / ccu) : 0;
    r = mean + (c[0] - mean) * ratio;
    g = mean + (c[1] - mean) * ratio;
    b = mean + (c[2] - mean) * ratio;
}

// One output colour of the affine transform, clipped to 0..1 (NaN to 0),
// as the index round(v * 65535) of the output table.
void transform_channel(const float *__restrict m, float offset, const float *__restrict cr,
                       const float *__restrict cg, const float *__restrict cb, int32_t n, int32_t *__restrict linear) {
    for (int32_t x = 0; x < n; ++x) {
        const float v = ((m[0] * cr[x] + m[1] * cg[x]) + m[2] * cb[x]) + offset;
        linear[x] = int32_t(lesser(greater(v, 0.0f), 1.0f) * 65535.0f + 0.5f);
    }
}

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

template <typename T>
void colour_row(const colour_transform &t, const int32_t *r, const int32_t *g, const int32_t *b, int32_t n, T *out,
                std::vector<float> &work) {
    // Three rows of linear colour, then three of output-table indices.
    work.resize(6 * size_t(n));
    float *cr = work.data(), *cg = cr + n, *cb = cg + n;
    int32_t *linear = reinterpret_cast<int32_t *>(cb + n);
    for (int32_t x = 0; x < n; ++x) {
        cr[x] = t.decode[r[x]] * t.scale;
        cg[x] = t.decode[g[x]] * t.scale;
        cb[x] = t.decode[b[x]] * t.scale;
    }
    if (t.blend)
        for (int32_t x = 0; x < n; ++x) rebuild_highlight(cr[x], cg[x], cb[x]);
    for (int k = 0; k < 3; ++k) transform_channel(t.m + 3 * k, t.offset[k], cr, cg, cb, n, linear + size_t(k) * size_t(n));
    for (int32_t x = 0; x < n; ++x)
        for (int k = 0; k < 3; ++k) out[3 * x + k] = T(t.output[linear[size_t(k) * size_t(n) + size_t(x)]]);
}

template void colour_row<uint8_t>(const colour_transform &, const int32_t *, const int32_t *, const int32_t *, int32_t,
                                  uint8_t *, std::vector<float> &);
template void colour_row<uint16_t>(const colour_transform &, const int32_t *, const int32_t *, const int32_t *,
                                   int32_t, uint16_t *, std::vector<float> &);

}  // namespace korvan_camera
