// The program against the stand-in module (fake_module/fake_module.cpp),
// whose output bytes name their source: the plane order and byte order of
// raw inputs, the channel order and depth of the PNG outputs, and the
// parameters handed to the transforms.
#include <gtest/gtest.h>

#include <filesystem>

#include "korvan_img_filter.h"
#include "tools/cli_options.h"
#include "tools/pixel_convert.h"
#include "tools/png_io.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_cli;

const std::string with_fake_module = std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE;

using plumbing = scratch_test;

TEST_F(plumbing, yuv_planes_reach_the_png_as_r_v_g_y_b_u) {
    const int32_t w = 5, h = 3;  // rows shorter than the program's padded pitch
    for (int depth : {8, 16}) {
        // Sample k of plane p (Y, U, V in file order) holds a value unique
        // to (p, k), little-endian when 16-bit.
        auto sample = [&](int p, int k) {
            return depth == 8 ? uint16_t(p * 70 + k) : uint16_t(0x1000 * (p + 1) + 0x0101 * k + 3);
        };
        std::vector<uint8_t> bytes;
        for (int p = 0; p < 3; ++p)
            for (int k = 0; k < w * h; ++k) {
                bytes.push_back(uint8_t(sample(p, k)));
                if (depth == 16) bytes.push_back(uint8_t(sample(p, k) >> 8));
            }
        write_bytes("in.yuv", bytes);
        for (const char *format : {"BGR3", "BGR4", "RGB6"}) {
            SCOPED_TRACE(testing::Message() << depth << " bits to " << format);
            const program_result r = run_filter({"yuv2rgb", "--size", "5x3", "--depth",
                                                 std::to_string(depth), "--format", format,
                                                 path("in.yuv"), "-o", path("out.png")},
                                                with_fake_module);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const image png = read_png(path("out.png"));
            const bool wide_png = std::string(format) == "RGB6";
            ASSERT_EQ(png.channels, 3);
            ASSERT_EQ(png.depth, wide_png ? 16 : 8);
            for (int k = 0; k < w * h; ++k) {
                const uint16_t *px = png.pixel(k % w, k / w);
                // 16-bit samples into 8-bit outputs keep their high byte.
                const int shift = depth == 16 && !wide_png ? 8 : 0;
                EXPECT_EQ(px[0], sample(2, k) >> shift) << "R of pixel " << k;
                EXPECT_EQ(px[1], sample(0, k) >> shift) << "G of pixel " << k;
                EXPECT_EQ(px[2], sample(1, k) >> shift) << "B of pixel " << k;
            }
        }
    }
}

TEST_F(plumbing, demosaic_hands_over_pattern_matrix_and_smoothing) {
    const int32_t w = 7, h = 4;
    std::vector<uint8_t> raw(size_t(w * h));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(200 - i * 3);
    write_bytes("m.raw", raw);
    image grey(w, h, 1, 8);
    grey.samples.assign(raw.begin(), raw.end());
    write_png(path("m.png"), grey);
    image grey16(w, h, 1, 16);  // the same mosaic in 16 bits, reduced to 8 on reading
    for (size_t i = 0; i < raw.size(); ++i) grey16.samples[i] = uint16_t(raw[i] * 257);
    write_png(path("m16.png"), grey16);
    struct variant {
        std::vector<std::string> options;
        uint16_t g, smooth;
    };
    const variant variants[] = {
        {{"--size", "7x4", path("m.raw")}, 0, 0},
        {{"--matrix", "64,0,0,0,77,0,0,0,64", "--smooth-green", "--format", "BGR4", path("m.png")},
         77, 10},
        {{"--smooth-green", "--size", "7x4", path("m.raw")}, 0, 10},
        {{"--matrix", "0,0,0,0,-2,0,0,0,0", path("m16.png")}, 254, 0},
    };
    for (const std::string &pattern : bayer_pattern_names())
        for (const variant &v : variants) {
            SCOPED_TRACE(pattern + " " + v.options[0]);
            std::vector<std::string> args = {"demosaic", "--fast", "--pattern", pattern, "-o",
                                             path("out.png")};
            args.insert(args.end(), v.options.begin(), v.options.end());
            const program_result r = run_filter(args, with_fake_module);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const image png = read_png(path("out.png"));
            ASSERT_EQ(png.channels, 3);
            const uint16_t phase = uint16_t(bayer_phase_of(fourcc_of(pattern)));
            for (size_t i = 0; i < raw.size(); ++i) {
                const uint16_t *px = png.pixel(int32_t(i) % w, int32_t(i) / w);
                EXPECT_EQ(px[0], v.smooth + phase);
                EXPECT_EQ(px[1], v.g);
                EXPECT_EQ(px[2], raw[i]);
            }
        }
}

TEST_F(plumbing, demo_runs_every_step_that_the_module_offers) {
    const program_result r = run_filter(
        {"demo", "--out", path("demo"), "--size", "40x24", "--runs", "1"}, with_fake_module);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("skipped:"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("wrote 14 PNG files") != std::string::npos) << r.out;
    // The mosaic step feeds the demosaic: B carries the BA81 mosaic.
    const image mosaic = read_png(path("demo/mosaic_ba81.png"));
    const image fast = read_png(path("demo/demosaic_fast_bgr3_matrix_smooth.png"));
    ASSERT_EQ(fast.width, 40);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            ASSERT_EQ(fast.pixel(x, y)[2], *mosaic.pixel(x, y));
            ASSERT_EQ(fast.pixel(x, y)[0], 10);  // smoothing on, BA81 is order 0
        }
    // The YUV steps start from the chart: G carries its luma.
    const image chart = read_png(path("demo/chart.png"));
    const image luma = read_png(path("demo/yuv8_to_bgr4.png"));
    const uint16_t *white = chart.pixel(0, 0);
    ASSERT_EQ(white[0], 255);
    EXPECT_EQ(luma.pixel(0, 0)[1], 255);  // Y of white
    EXPECT_EQ(luma.pixel(0, 0)[0], 128);  // V of white
    // The plane filter steps start from the noisy chart and hand over the
    // demo's settings (sharpen 7 to plane 0, denoise 12 to plane 1).
    const image noisy = read_png(path("demo/chart_noisy.png"));
    const frame noisy_yuv = yuv444_from_rgb(noisy);
    const image filtered = read_png(path("demo/plane_filter8_yu8p.png"));
    ASSERT_EQ(filtered.width, 40);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const uint16_t *px = filtered.pixel(x, y);  // R = V, G = Y, B = U
            ASSERT_EQ(px[1], uint8_t(noisy_yuv.planes[0].row(y)[x] + 7));
            ASSERT_EQ(px[2], uint8_t(noisy_yuv.planes[1].row(y)[x] + 12));
            ASSERT_EQ(px[0], uint8_t(noisy_yuv.planes[2].row(y)[x] + 100));
        }
}

}  // namespace
}  // namespace korvan_cli_test
