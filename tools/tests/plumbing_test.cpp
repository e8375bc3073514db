// The program against the stand-in module (fake_module/fake_module.cpp),
// whose output bytes name their source: the plane order and byte order of
// raw inputs, the channel order and depth of the PNG outputs, and the
// parameters handed to the transforms.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "camera/files/file_io.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/pictures/png_io.h"
#include "formats/format_registry.h"
#include "korvan_img_filter.h"
#include "tools/cli_options.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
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
            const image png = read_png(path("out.png"), io_options());
            const bool wide_png = std::string(format) == "RGB6";
            ASSERT_EQ(png.channels, 3);
            ASSERT_EQ(png.depth, wide_png ? 16 : 8);
            for (int k = 0; k < w * h; ++k) {
                const auto px = pixel_of(png, k % w, k / w);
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
    const image grey = picture_of(w, h, 1, 8, std::vector<uint16_t>(raw.begin(), raw.end()));
    write_png(path("m.png"), grey, io_options());
    image grey16(w, h, 1, 16);  // the same mosaic in 16 bits, reduced to 8 on reading
    for (size_t i = 0; i < raw.size(); ++i) grey16.set_sample(i, uint16_t(raw[i] * 257));
    write_png(path("m16.png"), grey16, io_options());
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
            const image png = read_png(path("out.png"), io_options());
            ASSERT_EQ(png.channels, 3);
            const uint16_t phase = uint16_t(korvan::bayer_phase_from_fourcc(fourcc_of(pattern)));
            for (size_t i = 0; i < raw.size(); ++i) {
                const auto px = pixel_of(png, int32_t(i) % w, int32_t(i) / w);
                EXPECT_EQ(px[0], v.smooth + phase);
                EXPECT_EQ(px[1], v.g);
                EXPECT_EQ(px[2], raw[i]);
            }
        }
}

// What the fake slot 1 writes in channel 1 for field k of the colour record
// (see fake_module.cpp): 100 + 10 x the field.
struct hq_case {
    const char *what;
    std::vector<std::string> options;
    float fields[17];  // matrix (9), enabled, contrast, brightness, saturation, hue, gains (3)
};

const hq_case hq_cases[] = {
    {"defaults", {}, {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 1}},
    {"every colour option",
     {"--color-matrix", "1,2,3,4,5,6,7,8,9", "--gains", "1.5,2,2.5", "--contrast", "0.3", "--brightness",
      "-0.2", "--saturation", "1.7", "--hue", "0.4"},
     {1, 2, 3, 4, 5, 6, 7, 8, 9, 1, 0.3f, -0.2f, 1.7f, 0.4f, 1.5f, 2, 2.5f}},
};

// demosaic --hq hands the colour options to slot 1 as one record, the
// pattern as the source FourCC at the chosen depth, and writes RGB pictures
// and planar YUV files in the module's channel order.
TEST_F(plumbing, demosaic_hq_hands_over_colour_options_depth_and_planes) {
    const int32_t w = 20, h = 4;
    std::vector<uint8_t> raw(size_t(w * h));
    for (size_t i = 0; i < raw.size(); ++i) raw[i] = uint8_t(i * 7 + 3);
    write_bytes("m.raw", raw);
    for (const hq_case &c : hq_cases)
        for (int depth : {8, 16})
            for (const char *format : {"", "YUV"}) {
                const bool yuv = *format != 0;
                SCOPED_TRACE(testing::Message() << c.what << ", depth " << depth << (yuv ? ", YUV" : ", RGB"));
                const std::string out = path(yuv ? "out.yuv" : "out.png");
                std::vector<std::string> args = {"demosaic", "--hq", "--pattern", "grbg", "--size", "20x4",
                                                 "--depth", std::to_string(depth), path("m.raw"), "-o", out};
                if (&c == &hq_cases[0]) args.erase(args.begin() + 1);  // the default method
                if (yuv) args.insert(args.end(), {"--format", depth == 8 ? "YU8p" : "YUGp"});
                args.insert(args.end(), c.options.begin(), c.options.end());
                const program_result r = run_filter(args, with_fake_module);
                ASSERT_EQ(r.exit_code, 0) << r.err;
                // Channel k of pixel i: plane k of the YUV file, or R, G, B of the picture.
                std::function<uint16_t(int, size_t)> channel;
                image png;
                std::vector<uint8_t> planes;
                if (yuv) {
                    planes = korvan_camera::read_file(out, 1 << 20);
                    ASSERT_EQ(planes.size(), size_t(3 * w * h * depth / 8));
                    channel = [&](int k, size_t i) -> uint16_t {
                        const size_t at = (size_t(k * w * h) + i) * size_t(depth / 8);
                        return depth == 8 ? planes[at] : uint16_t(planes[at] | planes[at + 1] << 8);
                    };
                } else {
                    png = read_png(out, io_options());
                    ASSERT_EQ(png.depth, depth);
                    channel = [&](int k, size_t i) { return pixel_of(png, int32_t(i) % w, int32_t(i) / w)[k]; };
                }
                for (size_t i = 0; i < raw.size(); ++i) {
                    const int x = int(i) % w;
                    EXPECT_EQ(channel(0, i), depth == 8 ? raw[i] : raw[i] * 257) << "pixel " << i;
                    EXPECT_EQ(channel(1, i), uint16_t(100.0f + 10.0f * c.fields[x % 17] + 0.5f)) << "pixel " << i;
                    EXPECT_EQ(channel(2, i), 2) << "pixel " << i;  // grbg is colour order 2
                }
            }
}

TEST_F(plumbing, demo_runs_every_step_that_the_module_offers) {
    const program_result r = run_filter(
        {"demo", "--out", path("demo"), "--size", "40x24", "--runs", "1"}, with_fake_module);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.find("skipped:"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.find("wrote 19 PNG files") != std::string::npos) << r.out;
    // The mosaic step feeds the demosaic: B carries the BA81 mosaic.
    const image mosaic = read_png(path("demo/mosaic_ba81.png"), io_options());
    const image fast = read_png(path("demo/demosaic_fast_bgr3_matrix_smooth.png"), io_options());
    ASSERT_EQ(fast.width, 40);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            ASSERT_EQ(pixel_of(fast, x, y)[2], pixel_of(mosaic, x, y)[0]);
            ASSERT_EQ(pixel_of(fast, x, y)[0], 10);  // smoothing on, BA81 is order 0
        }
    // The YUV steps start from the chart: G carries its luma.
    const image chart = read_png(path("demo/chart.png"), io_options());
    const image luma = read_png(path("demo/yuv8_to_bgr4.png"), io_options());
    const auto white = pixel_of(chart, 0, 0);
    ASSERT_EQ(white[0], 255);
    EXPECT_EQ(pixel_of(luma, 0, 0)[1], 255);  // Y of white
    EXPECT_EQ(pixel_of(luma, 0, 0)[0], 128);  // V of white
    // The plane filter steps start from the noisy chart and hand over the
    // demo's settings (sharpen 7 to plane 0, denoise 12 to plane 1).
    const image noisy = read_png(path("demo/chart_noisy.png"), io_options());
    const frame noisy_yuv = yuv444_from_rgb(noisy);
    const image filtered = read_png(path("demo/plane_filter8_yu8p.png"), io_options());
    ASSERT_EQ(filtered.width, 40);
    for (int32_t y = 0; y < 24; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            const auto px = pixel_of(filtered, x, y);  // R = V, G = Y, B = U
            ASSERT_EQ(px[1], uint8_t(noisy_yuv.planes[0].row(y)[x] + 7));
            ASSERT_EQ(px[2], uint8_t(noisy_yuv.planes[1].row(y)[x] + 12));
            ASSERT_EQ(px[0], uint8_t(noisy_yuv.planes[2].row(y)[x] + 100));
        }
}

}  // namespace
}  // namespace korvan_cli_test
