// Scalar models of the planar YUV to RGB conversions (slot 6), one
// function per pixel, written from the definition of the conversions and
// shared by the tests and the fuzz target.
#pragma once

#include <stdint.h>

namespace korvan_model {

struct rgb_value {
    int b, g, r;
};

inline int floor_div(int64_t n, int64_t d) { return int(n >= 0 ? n / d : -((-n + d - 1) / d)); }
inline int clamp_int(int v, int hi) { return v < 0 ? 0 : v > hi ? hi : v; }

// Full-range YCbCr to RGB, 16-bit samples, coefficients / 16384.
inline rgb_value model16(int y, int u, int v) {
    const int64_t ys = int64_t(y) * 16384, us = u - 32768, vs = v - 32768;
    return rgb_value{clamp_int(floor_div(ys + 28999 * us, 16384), 65535),
                     clamp_int(floor_div(ys - 11698 * vs - 5636 * us, 16384), 65535),
                     clamp_int(floor_div(ys + 22986 * vs, 16384), 65535)};
}

// The same with 8-bit samples, coefficients / 64.
inline rgb_value model8(int y, int u, int v) {
    const int ys = y * 64, us = u - 128, vs = v - 128;
    return rgb_value{clamp_int(floor_div(ys + 111 * us, 64), 255),
                     clamp_int(floor_div(ys - 45 * vs - 22 * us, 64), 255),
                     clamp_int(floor_div(ys + 88 * vs, 64), 255)};
}

inline int sample16(const uint8_t *p) { return p[0] | p[1] << 8; }

inline void bytes_of(rgb_value c, int shift, uint8_t *out) {
    out[0] = uint8_t(c.b >> shift);
    out[1] = uint8_t(c.g >> shift);
    out[2] = uint8_t(c.r >> shift);
}

inline void model_yuv16_bgr4(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out) {
    bytes_of(model16(sample16(y), sample16(u), sample16(v)), 8, out);
    out[3] = 0;
}

inline void model_yuv16_bgr3(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out) {
    bytes_of(model16(sample16(y), sample16(u), sample16(v)), 8, out);
}

inline void model_yuv16_rgb6(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out) {
    const rgb_value c = model16(sample16(y), sample16(u), sample16(v));
    const int words[4] = {c.b, c.g, c.r, 65535};
    for (int i = 0; i < 4; ++i) {
        out[2 * i] = uint8_t(words[i]);
        out[2 * i + 1] = uint8_t(words[i] >> 8);
    }
}

inline void model_yuv8_bgr4(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out) {
    bytes_of(model8(*y, *u, *v), 0, out);
    out[3] = 255;
}

inline void model_yuv8_bgr3(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out) {
    bytes_of(model8(*y, *u, *v), 0, out);
}

}  // namespace korvan_model
