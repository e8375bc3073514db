/*
 * Draws a synthetic RGB picture by evaluating a colour formula at every pixel, with channels held
 * as fractions from 0 to 1 and scaled to the sample depth only when stored. The noisy variant
 * draws the same picture first, then adds pseudo-random noise in sample order from a fixed seed,
 * so repeated calls give identical images.
 */
#include "camera/frames/test_chart.h"

#include <math.h>

namespace korvan_camera {

namespace {

struct rgb {
    double r, g, b;
};

// White, yellow, cyan, green, magenta, red, blue, black.
const rgb bar_colours[8] = {{1, 1, 1}, {1, 1, 0}, {0, 1, 1}, {0, 1, 0},
                            {1, 0, 1}, {1, 0, 0}, {0, 0, 1}, {0, 0, 0}};

rgb chart_colour(int32_t x, int32_t y, int32_t w, int32_t h) {
    const int32_t bars_end = h * 35 / 100;
    const int32_t ramps_end = h * 60 / 100;
    if (y < bars_end) return bar_colours[int64_t(x) * 8 / w];
    if (y < ramps_end) {
        // A width of 1 would otherwise divide 0 by 0.
        const double v = w > 1 ? double(x) / double(w - 1) : 0.0;
        // Here bars_end <= y < ramps_end, so the divisor is at least 1 and band stays within 0 to
        // 3; at h = 100, rows 35 to 41 give band 0.
        const int32_t band = int32_t(int64_t(y - bars_end) * 4 / (ramps_end - bars_end));
        switch (band) {
            case 0: return {v, v, v};
            case 1: return {v, 0, 0};
            case 2: return {0, v, 0};
            default: return {0, 0, v};
        }
    }
    // Zone plate: phase pi r^2 / w has a local frequency of r / w cycles per
    // pixel, half a cycle (the limit) at r = w / 2.
    const double dx = x - (w - 1) / 2.0;
    const double dy = y - (ramps_end + h - 1) / 2.0;
    const double v = 0.5 + 0.5 * cos(M_PI * (dx * dx + dy * dy) / w);
    return {v, v, v};
}

}  // namespace

image make_test_chart(int32_t width, int32_t height, int depth) {
    image out(width, height, 3, depth);
    const double full = depth == 16 ? 65535.0 : 255.0;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            const rgb c = chart_colour(x, y, width, height);
            const size_t i = (size_t(y) * size_t(width) + size_t(x)) * 3;
            out.set_sample(i, uint16_t(nearbyint(c.r * full)));
            out.set_sample(i + 1, uint16_t(nearbyint(c.g * full)));
            out.set_sample(i + 2, uint16_t(nearbyint(c.b * full)));
        }
    return out;
}

image noisy_test_chart(int32_t width, int32_t height, int depth) {
    image chart = make_test_chart(width, height, depth);
    // 255 * 257 = 65535, so noise of 16 becomes 4112 at 16 bits.
    const int scale = depth == 16 ? 257 : 1, top = depth == 16 ? 65535 : 255;
    // The seed must not be zero: the xorshift steps below would keep it at zero.
    uint32_t state = 2463534242u;
    const size_t samples = chart.sample_count();
    for (size_t i = 0; i < samples; ++i) {
        // Sum of four uniform values in -4..4: -16..16, most often near 0.
        int noise = 0;
        for (int k = 0; k < 4; ++k) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            noise += int(state % 9) - 4;
        }
        // Summed as int, so the value can pass either end before it is clamped.
        const int n = int(chart.sample(i)) + noise * scale;
        chart.set_sample(i, uint16_t(n < 0 ? 0 : n > top ? top : n));
    }
    return chart;
}

}  // namespace korvan_camera
