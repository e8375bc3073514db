// RGB to planar YUV against the module's way back: through the plane filter
// with neutral settings and slot 6, every pixel comes back within one level
// and no channel's mean moves.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <vector>

#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/frames/test_chart.h"
#include "camera/pictures/tests/support.h"
#include "camera/frames/tests/test_module.h"
#include "host/korvan_host.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;


// rgb to YUV, through the plane filter (sharpen 0, denoise 0) and slot 6.
image round_trip(const image &rgb) {
    korvan_host::runner run(test_module(), 3);
    const frame yuv = yuv444_from_rgb(rgb);
    const frame filtered = make_frame(yuv.fourcc, yuv.width, yuv.height);
    EXPECT_TRUE(run.plane_filter(filtered.descriptor(), yuv.descriptor(), 0, 0));
    const uint32_t packed = rgb.depth == 16 ? KORVAN_FOURCC_RGB6 : KORVAN_FOURCC_BGR3;
    const frame out = make_frame(packed, rgb.width, rgb.height);
    EXPECT_TRUE(run.yuv_to_rgb(out.descriptor(), filtered.descriptor()));
    return rgb_image_from_packed(out);
}

// Every RGB triple slot 6 gives from 8-bit YUV, by its own equations: bit
// (r << 16 | g << 8 | b).
const std::vector<bool> &slot6_outputs8() {
    static const std::vector<bool> outputs = [] {
        std::vector<bool> o(1 << 24);
        const auto clamp = [](int v) { return v < 0 ? 0 : v > 255 ? 255 : v; };
        for (int y = 0; y < 256; ++y)
            for (int u = -128; u < 128; ++u)
                for (int v = -128; v < 128; ++v)
                    o[size_t(clamp((64 * y + 88 * v) >> 6) << 16 | clamp((64 * y - 45 * v - 22 * u) >> 6) << 8 |
                             clamp((64 * y + 111 * u) >> 6))] = true;
        return o;
    }();
    return outputs;
}

// The fewest levels by which slot 6 can miss an 8-bit pixel: the smallest
// cube around it that holds an output.
int nearest_output8(const uint16_t *rgb) {
    const std::vector<bool> &outputs = slot6_outputs8();
    for (int r = 0;; ++r)
        for (int dr = -r; dr <= r; ++dr)
            for (int dg = -r; dg <= r; ++dg)
                for (int db = -r; db <= r; ++db) {
                    const int c[3] = {rgb[0] + dr, rgb[1] + dg, rgb[2] + db};
                    if (std::min({c[0], c[1], c[2]}) >= 0 && std::max({c[0], c[1], c[2]}) <= 255 &&
                        outputs[size_t(c[0] << 16 | c[1] << 8 | c[2])])
                        return r;
                }
}

// Every pixel back within one level, or (8 bits) within the fewest levels
// slot 6 allows, or (16 bits) a colour so saturated that slot 6 cannot give
// it; and no channel's mean moved by more than 0.1 level.
void expect_kept(const image &in, const image &out) {
    ASSERT_EQ(out.width, in.width);
    ASSERT_EQ(out.height, in.height);
    double drift[3] = {0, 0, 0};
    const int top = in.depth == 16 ? 65535 : 255;
    const size_t pixels = size_t(in.width) * size_t(in.height);
    for (size_t i = 0; i < pixels; ++i) {
        const uint16_t t[3] = {in.sample(3 * i), in.sample(3 * i + 1), in.sample(3 * i + 2)};
        int worst = 0;
        for (int c = 0; c < 3; ++c) {
            const int d = int(out.sample(3 * i + size_t(c))) - int(t[c]);
            worst = std::max(worst, abs(d));
            drift[c] += d;
        }
        if (worst <= 1) continue;
        if (in.depth == 8)
            ASSERT_EQ(worst, nearest_output8(t)) << "pixel " << i << ": " << t[0] << ", " << t[1] << ", " << t[2];
        else
            ASSERT_GE(std::max({t[0], t[1], t[2]}) - std::min({t[0], t[1], t[2]}), 0.9 * top)
                << "pixel " << i << ": " << t[0] << ", " << t[1] << ", " << t[2] << " missed by " << worst;
    }
    for (int c = 0; c < 3; ++c) EXPECT_LE(fabs(drift[c] / double(pixels)), 0.1) << "channel " << c;
}

// Something like a photograph: smooth shading with edges, colours that
// follow the light, texture and noise.
image photograph_like(int32_t width, int32_t height, int depth) {
    image p(width, height, 3, depth);
    const double top = depth == 16 ? 65535 : 255;
    uint32_t state = 12345;
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            state = state * 1664525u + 1013904223u;
            const double noise = (double(state >> 8) / double(1 << 24) - 0.5) * 0.04;
            const double shade = 0.5 + 0.35 * sin(x * 0.031) * cos(y * 0.023) + (x + y > width ? 0.1 : -0.1);
            const double hue = 0.3 * sin(x * 0.011 + y * 0.007);
            const double rgb[3] = {shade * (1 + hue), shade * (1 - 0.5 * hue), shade * (1 - hue) * 0.8};
            for (int c = 0; c < 3; ++c) {
                const double v = std::min(1.0, std::max(0.0, rgb[c] + noise)) * top;
                p.set_sample((size_t(y) * size_t(width) + size_t(x)) * 3 + size_t(c), uint16_t(lround(v)));
            }
        }
    return p;
}

TEST(rgb_to_yuv, every_8_bit_grey_and_primary_comes_back) {
    // Rows of 32 pixels: the ramps of grey, red, green and blue.
    image ramps(32, 32, 3, 8);
    for (int k = 0; k < 1024; ++k) {
        const int level = k % 256, ramp = k / 256;
        for (int c = 0; c < 3; ++c)
            ramps.set_sample(size_t(3 * k + c), uint16_t(ramp == 0 || ramp == c + 1 ? level : 0));
    }
    const image back = round_trip(ramps);
    // Greys come back exactly.
    for (size_t i = 0; i < 3 * 256; ++i) ASSERT_EQ(back.sample(i), ramps.sample(i)) << "sample " << i;
    expect_kept(ramps, back);
}

TEST(rgb_to_yuv, pictures_come_back_within_a_level_at_both_depths) {
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        for (const image &picture : {photograph_like(256, 192, depth), make_test_chart(256, 192, depth),
                                     noisy_test_chart(256, 192, depth)})
            expect_kept(picture, round_trip(picture));
    }
}

}  // namespace
}  // namespace korvan_camera_test
