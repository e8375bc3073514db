/*
 * Builds deterministic DNG pictures from a small table of cases and works out, without calling a
 * raw reader, the Bayer frame a reader should return. make_picture copies a case's layout and
 * levels into a picture and fills it with repeatable samples. expect_frame then trims that
 * picture's active area to even bounds, names the resulting pattern and scales the samples, while
 * colour_at turns such a name back into site colours.
 */
#include "camera/raw/tests/raw_cases.h"

#include <math.h>

#include <algorithm>

#include "camera/frames/frames.h"
#include "formats/format_registry.h"

namespace korvan_camera_test {

const raw_case raw_cases[4] = {
    {"rggb_12bit_whole_frame", {0, 1, 1, 2}, 12, {{256, 260, 264, 268}}, 32, 24, {{0, 0, 0, 0}}},
    {"gbrg_14bit_odd_origin_odd_size", {1, 2, 0, 1}, 14, {{1000, 1000, 1000, 1000}}, 39, 31,
     {{1, 3, 30, 38}}},
    {"bggr_14bit_even_origin_odd_width", {2, 1, 1, 0}, 14, {{512, 520, 530, 540}}, 38, 28,
     {{2, 2, 26, 35}}},
    {"grbg_12bit_odd_column", {1, 0, 2, 1}, 12, {{64, 64, 64, 64}}, 36, 26, {{0, 1, 26, 36}}},
};

const std::array<float, 9> test_color_matrix{{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.15f, 0.05f, -0.2f, 1.1f}};
const std::array<float, 3> test_neutral{{0.5f, 1.0f, 0.625f}};  // as-shot: gains 2, 1, 1.6

dng_picture make_picture(const raw_case &c) {
    dng_picture p;
    p.width = c.width;
    p.height = c.height;
    p.cfa = c.cfa;
    p.bits = c.bits;
    p.black = c.black;
    p.white = (1u << c.bits) - 1;
    p.active_area = c.active;
    p.as_shot_neutral = test_neutral;
    p.color_matrix = test_color_matrix;
    p.samples.resize(size_t(c.width) * size_t(c.height));
    // The fixed seed and wrapping 32-bit arithmetic give the same samples on every run.
    uint32_t state = 12345;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t top = p.white + 64;  // some samples above white
        p.samples[i] = uint16_t((state >> 8) % (top + 1));
    }
    // An offset of two keeps the corner's parity, so these neighbours are sites 0 and 1; hence
    // black[1] for the second.
    p.samples[size_t(c.active[0] + 2) * size_t(c.width) + c.active[1] + 2] = uint16_t(p.white);
    p.samples[size_t(c.active[0] + 2) * size_t(c.width) + c.active[1] + 3] = c.black[1];
    return p;
}

const gains3 unity{{1, 1, 1}};

int colour_at(uint32_t fourcc, int32_t y, int32_t x) {
    const std::string n = korvan_camera::fourcc_text(fourcc);
    const char *rows = n == "RG16" ? "RGGB" : n == "BG16" ? "BGGR" : n == "GB16" ? "GBRG" : "GRBG";
    const char c = rows[(y & 1) * 2 + (x & 1)];
    return c == 'R' ? 0 : c == 'G' ? 1 : 2;
}

expected_frame expect_frame(const dng_picture &p, const gains3 &gains) {
    const int32_t at = int32_t(p.active_area[0]), al = int32_t(p.active_area[1]);
    const int32_t ab = p.active_area[2] ? int32_t(p.active_area[2]) : p.height;
    const int32_t ar = p.active_area[3] ? int32_t(p.active_area[3]) : p.width;
    expected_frame e;
    // Odd origins move inward: active area {1, 3, 30, 38} gives top 2, left 4, width 34 and height
    // 28.
    e.top = at + (at & 1);
    e.left = al + (al & 1);
    e.width = (ar - e.left) & ~1;
    e.height = (ab - e.top) & ~1;
    // Parity counts from the active corner, not the raw frame. With corner (1, 3), raw site (2, 4)
    // is entry 3 of cfa.
    auto site = [&](int32_t y, int32_t x) { return size_t(((y - at) & 1) * 2 + ((x - al) & 1)); };
    const int c0 = p.cfa[site(e.top, e.left)], c1 = p.cfa[site(e.top, e.left + 1)];
    // Indexed by the first two colours of the top row; blank entries are pairs no Bayer row has.
    const char *names[3][3] = {{"    ", "RG16", "    "}, {"BA16", "    ", "GB16"}, {"    ", "BG16", "    "}};
    e.fourcc = korvan::fourcc(names[c0][c1]);
    for (int32_t y = e.top; y < e.top + e.height; ++y)
        for (int32_t x = e.left; x < e.left + e.width; ++x) {
            // Values above the white level are saturated sites.
            const double v = std::min<double>(p.samples[size_t(y) * size_t(p.width) + size_t(x)], p.white);
            const double b = p.black[site(y, x)];
            const double g = gains[p.cfa[site(y, x)]];
            // The gain applies before clamping, so with black 256, white 4095 and gain 2, a sample
            // of 2176 already saturates.
            const double n = (v - b) * (65535.0 * g) / (double(p.white) - b);
            e.samples.push_back(uint16_t(n <= 0 ? 0 : n >= 65535 ? 65535 : floor(n + 0.5)));
        }
    return e;
}

}  // namespace korvan_camera_test
