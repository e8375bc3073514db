#include "tests/support/hq_model.h"

#include <math.h>
#include <string.h>

namespace korvan_test {

void model_sin_cos(float angle, float *s, float *c) {
    *s = float(sin(double(angle)));
    *c = float(cos(double(angle)));
}

namespace {

float clamp_nan_high(float v, float lo, float hi) {
    if (v != v) return hi;
    if (v > hi) return hi;
    if (v < lo) return lo;
    return v;
}

}  // namespace

bool model_is_yuv(uint32_t f) {
    const char *codes[] = {"IYU1", "IYU2", "I420", "Y411", "NV12", "YV12", "YUY2", "UYVY", "YU8p", "YUGp", "YUfp"};
    for (const char *c : codes)
        if (f == KORVAN_FOURCC(c[0], c[1], c[2], c[3])) return true;
    return false;
}

model_transform model_color_transform(const color_params &p, bool yuv) {
    const float a = clamp_nan_high(p.contrast, -2.0f, 2.0f);
    const float f = a > 0 ? 1.0f + a : a < 0 ? 1.0f + 0.5f * a : 1.0f;
    const float g = a > 0 ? -0.5f * a : a < 0 ? -0.25f * a : 0.0f;
    const float o = g + clamp_nan_high(p.brightness, -1.0f, 1.0f);

    float s, c;
    model_sin_cos(p.hue * 3.1415927f, &s, &c);
    const float X = c * p.saturation, Y = s * p.saturation;
    const float q = (Y + X) * 0.5f;
    const float z = q + (0.5f - q);

    float M[3][3] = {{p.gain_r, 0, 0}, {0, p.gain_g, 0}, {0, 0, p.gain_b}};
    if (p.color_matrix_enabled) {
        const float gain[3] = {p.gain_r, p.gain_g, p.gain_b};
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j) M[i][j] = gain[i] * p.color_matrix[i][j];
    }

    float U[3], V[3];
    U[0] = 0.512f * Y - 0.173f * X;
    U[1] = -0.427f * Y + -0.339f * X;
    U[2] = 0.512f * X - 0.084f * Y;
    V[0] = 0.512f * X - 0.173f * Y;
    V[1] = -0.339f * Y + -0.427f * X;
    V[2] = 0.512f * Y - 0.084f * X;
    const float L[3] = {0.299f, 0.587f, 0.114f};

    float T[3][3];
    model_transform t;
    for (int j = 0; j < 3; ++j) {
        if (yuv) {
            T[0][j] = f * L[j];
            T[1][j] = U[j];
            T[2][j] = V[j];
        } else {
            T[0][j] = 1.370705f * V[j] + f * L[j];
            T[1][j] = (f * L[j] - 0.698001f * V[j]) - 0.328125f * U[j];
            T[2][j] = 1.732446f * U[j] + f * L[j];
        }
    }
    if (yuv) {
        t.d[0] = o;
        t.d[1] = t.d[2] = z;
    } else {
        t.d[0] = 1.370705f * (z - 0.5f) + o;
        t.d[1] = (((o - 0.698001f * z) + 0.3490005f) - 0.328125f * z) + 0.1640625f;
        t.d[2] = 1.732446f * (z - 0.5f) + o;
    }
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) t.R[i][j] = (T[i][1] * M[1][j] + T[i][2] * M[2][j]) + T[i][0] * M[0][j];
    return t;
}

model_sites model_site_coefs(const color_params &p, bool yuv, float full_scale) {
    // [site][colour red, green, blue][S0..S5], sixteenths.
    static const int W[4][3][6] = {
        {{12, 0, -3, 0, 4, -3}, {8, 4, -2, 4, 0, -2}, {16, 0, 0, 0, 0, 0}},
        {{10, 0, 1, 8, -2, -2}, {12, 0, -1, 0, 2, -1}, {10, 8, -2, 0, -2, 1}},
        {{10, 8, -2, 0, -2, 1}, {12, 0, -1, 0, 2, -1}, {10, 0, 1, 8, -2, -2}},
        {{16, 0, 0, 0, 0, 0}, {8, 4, -2, 4, 0, -2}, {12, 0, -3, 0, 4, -3}},
    };
    const model_transform t = model_color_transform(p, yuv);
    model_sites m;
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 3; ++c) {
            for (int k = 0; k < 6; ++k)
                m.v[s][6 * c + k] = ((t.R[c][1] * float(W[s][1][k]) + t.R[c][0] * float(W[s][0][k])) +
                                     t.R[c][2] * float(W[s][2][k])) *
                                    0.0625f;
            m.v[s][18 + c] = t.d[c] * full_scale;
        }
    return m;
}

int model_channel(const float *weights, float offset, const int32_t *sums, int max_value) {
    float v = weights[0] * float(sums[0]) + weights[1] * float(sums[1]);
    for (int k = 2; k < 6; ++k) v = v + weights[k] * float(sums[k]);
    v = v + offset;
    if (!(v > 0.0f)) return 0;  // also NaN
    if (v >= float(max_value)) return max_value;
    // Below 2^23 adding and removing 2^23 rounds to an integer, ties to even.
    const float rounded = (v + 8388608.0f) - 8388608.0f;
    return int(rounded);
}

color_params neutral_color_params() {
    color_params p;
    memset(&p, 0, sizeof p);
    p.saturation = 1.0f;
    p.gain_r = p.gain_g = p.gain_b = 1.0f;
    return p;
}

namespace {

float uniform(test_rng &rng, float lo, float hi) {
    return lo + (hi - lo) * float(rng.next() >> 40) * (1.0f / 16777216.0f);
}

}  // namespace

color_params random_color_params(test_rng &rng) {
    color_params p = neutral_color_params();
    p.color_matrix_enabled = rng.below(2) ? uint8_t(1 + rng.below(255)) : 0;
    for (auto &row : p.color_matrix)
        for (float &m : row) m = uniform(rng, -1.5f, 1.5f);
    p.contrast = uniform(rng, -3.0f, 3.0f);
    p.brightness = uniform(rng, -1.5f, 1.5f);
    p.saturation = uniform(rng, -2.0f, 3.0f);
    p.hue = uniform(rng, -4.0f, 4.0f);
    p.gain_r = uniform(rng, 0.0f, 3.0f);
    p.gain_g = uniform(rng, 0.0f, 3.0f);
    p.gain_b = uniform(rng, 0.0f, 3.0f);
    switch (rng.below(10)) {
        case 0: p.contrast = NAN; break;
        case 1: p.brightness = NAN; break;
        case 2: p.gain_r = 3e9f; p.gain_b = -5e12f; break;
        case 3: p.saturation = -1e20f; break;
        case 4: p.gain_g = 1e30f; p.saturation = 4e36f; break;
        case 5: p.hue = INFINITY; break;
        default: break;
    }
    return p;
}

}  // namespace korvan_test
