// Scalar models of the plane filter (slot 3): its constants, the
// per-sample arithmetic of the luma steps and of the chroma mean filters,
// and the walk over a plane, written from the definition of the filter and
// shared by the tests and the fuzz target.
#pragma once

#include <math.h>
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

namespace korvan_model {
namespace plane_filter {

inline int floor_div(int64_t n, int64_t d) { return int(n >= 0 ? n / d : -((-n + d - 1) / d)); }
inline int clamp_int(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

// (p + 16384) / 32768 rounded toward minus infinity.
inline int round_q15(int64_t p) { return floor_div(p + 16384, 32768); }

struct level_gains {
    int center_factor, sum_weight, shift;
};

// Sharpening table; levels outside 0..14 sharpen nothing, like level 0.
inline level_gains gains_of(int level) {
    static const level_gains table[15] = {
        {0, 0, 0},     {125, 41, 12}, {100, 54, 12}, {83, 70, 12},  {71, 88, 12},
        {62, 109, 12}, {56, 134, 12}, {50, 164, 12}, {45, 200, 12}, {42, 245, 12},
        {38, 152, 11}, {36, 191, 11}, {33, 246, 11}, {31, 164, 10}, {29, 232, 10},
    };
    return level >= 0 && level <= 14 ? table[level] : table[0];
}

inline bool sharpens(int level) { return level >= 1 && level <= 14; }

struct steps {
    bool smooth, sharpen;
};

inline steps steps_of(int level, int strength) {
    if (!sharpens(level)) return {true, false};
    return strength == 0 ? steps{false, true} : steps{true, true};
}

inline int strength_in_range(int strength) { return std::min(std::max(strength, 0), 25); }

struct model16_consts {
    float edge_slope, flat_weight, center_gain, sum_gain;
};

inline model16_consts consts16(int level, int strength) {
    const float s = float(strength_in_range(strength));
    const float tenth = s * 0.1f;
    const bool steep = tenth >= 2.0f;
    const float edge_slope = steep ? tenth - 1.0f : s * 0.05f;
    const float r = steep ? 1.0f - s * 0.05f : 0.5f - s * 0.025f;
    const float u = s * 0.0125f - 0.25f;
    const float flat_weight = edge_slope + (r - (0.25f - u));
    const level_gains g = gains_of(level);
    const float unit = 1.0f / float(1 << g.shift);
    const float cw = float(g.center_factor) * float(g.sum_weight);
    return {edge_slope, flat_weight, cw * unit, float(g.sum_weight) * unit};
}

struct model8_consts {
    int edge_slope, weight_offset, center_gain, sum_gain;
};

inline int trunc_div(int a, int b) { return a / b; }  // C++ division truncates toward zero

inline model8_consts consts8(int level, int strength) {
    const float scaled = float(strength_in_range(strength)) * 6.4f;
    const int x = int(scaled - 128.0f);
    const int edge_slope = (x < 0 ? trunc_div(x, 2) : x) + 64;
    const int weight_offset = 4 * (trunc_div(x, 8) - (x >= 0 ? trunc_div(x, 2) : trunc_div(x, 4))) - 64;
    const level_gains g = gains_of(level);
    const int scale = 1 << (12 - g.shift);
    return {edge_slope, weight_offset, g.center_factor * g.sum_weight * scale, 8 * g.sum_weight * scale};
}

// The 5x5 neighbourhood of one sample.
struct neighbourhood {
    int z;       // sum of the 25 samples
    int gx, gy;  // gradients of the inner 3x3
    int w;       // centre
};

template <typename Sample>
neighbourhood around(const Sample &p, int y, int x) {
    neighbourhood n{0, 0, 0, p(y, x)};
    for (int r = -2; r <= 2; ++r)
        for (int c = -2; c <= 2; ++c) n.z += p(y + r, x + c);
    for (int k = -1; k <= 1; ++k) {
        n.gx += p(y + k, x - 1) - p(y + k, x + 1);
        n.gy += p(y + 1, x + k) - p(y - 1, x + k);
    }
    return n;
}

inline int luma16(const neighbourhood &n, const model16_consts &k, steps st) {
    const int m = std::min(2 * (std::abs(n.gx) + std::abs(n.gy)), 65535);
    const float q = float(1.0 / 65535.0);
    const float x = float(m) * q;
    const float z = float(n.z);
    float v = float(n.w);
    if (st.smooth) {
        const float f = std::min(std::max(k.flat_weight - x * k.edge_slope, 0.0f), 1.0f);
        const float mean = z * 0.04f;
        const float diff = mean - v;
        const float step = f * diff;
        v = step + v;
    }
    if (st.sharpen) {
        const float a = v * k.center_gain;
        const float b = z * k.sum_gain;
        const float t = std::min(std::max(a - b, 0.0f), 65535.0f);
        const float pull = (t - v) * x;
        v = pull + v;
    }
    return clamp_int(int(nearbyintf(v)), 0, 65535);
}

inline int luma8(const neighbourhood &n, const model8_consts &k, steps st) {
    const int m = std::min(2 * (std::abs(n.gx) + std::abs(n.gy)), 255);
    int v = n.w;
    if (st.smooth) {
        const int mean = round_q15(int64_t(n.z) * 1310);
        const int f = clamp_int(k.weight_offset + floor_div(k.edge_slope * (255 - m), 64), 0, 255);
        v = v + round_q15(int64_t(mean - v) * (f * 128));
    }
    if (st.sharpen) {
        const int t = clamp_int(round_q15(int64_t(v * 8) * k.center_gain) - round_q15(int64_t(n.z) * k.sum_gain), 0, 255);
        v = v + round_q15(int64_t(t - v) * (m * 128));
    }
    return clamp_int(v, 0, 255);
}

inline int mean16(const neighbourhood &n) {
    const uint32_t v = uint32_t(n.z);
    return int(std::min<uint32_t>((41 * v - (v >> 5) - (v >> 7)) >> 10, 65535));
}

inline int mean8(const neighbourhood &n) { return (n.z * 1310 + 16384) >> 15; }

// What the filter writes into plane k of a w x h frame of 1- or 2-byte
// samples: the model of each sample that has a full neighbourhood within
// the rows the flags allow, the source everywhere else; chroma copied when
// the strength is 0. source(r, x) gives the sample at buffer row r
// (-2 .. h+1 where above / below allow) and column x.
template <typename Source>
std::vector<uint8_t> model_plane(const Source &source, int w, int h, int bytes, int k, int level, int strength,
                                 bool above, bool below) {
    const bool eight = bytes == 1;
    const steps st = steps_of(level, strength);
    const model16_consts k16 = consts16(level, strength);
    const model8_consts k8 = consts8(level, strength);
    const bool copy_only = k > 0 && strength == 0;
    std::vector<uint8_t> out(size_t(w) * size_t(h) * size_t(bytes));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const bool inner = !copy_only && x >= 2 && x <= w - 3 && (y >= 2 || above) && (y <= h - 3 || below);
            int v = source(y, x);
            if (inner) {
                const neighbourhood n = around(source, y, x);
                if (k > 0)
                    v = eight ? mean8(n) : mean16(n);
                else
                    v = eight ? luma8(n, k8, st) : luma16(n, k16, st);
            }
            uint8_t *o = &out[(size_t(y) * size_t(w) + size_t(x)) * size_t(bytes)];
            o[0] = uint8_t(v);
            if (bytes == 2) o[1] = uint8_t(v >> 8);
        }
    return out;
}

}  // namespace plane_filter
}  // namespace korvan_model
