// The built korvan-filter with the real module: the pixel values of the PNG
// files it writes, for inputs whose results are known exactly (neutral grey,
// named colours, uniform mosaics) or closely (a smooth picture through
// mosaic and demosaic).
#include <gtest/gtest.h>

#include <iterator>

#include "camera/files/file_io.h"
#include "camera/frames/pixel_convert.h"
#include "camera/pictures/png_io.h"
#include "korvan_img_filter.h"
#include "tools/cli_options.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

// Runs korvan-filter with args and "-o png"; the run must succeed. Returns
// the picture written, or an empty one after a failed run.
image run_for_png(std::vector<std::string> args, const std::string &png) {
    args.insert(args.end(), {"-o", png});
    const program_result r = run_filter(args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    return r.exit_code == 0 ? read_png(png, io_options()) : image();
}

testing::AssertionResult row_is(const image &png, int32_t y, uint16_t r, uint16_t g, uint16_t b) {
    for (int32_t x = 0; x < png.width; ++x) {
        const auto px = pixel_of(png, x, y);
        if (px[0] != r || px[1] != g || px[2] != b)
            return testing::AssertionFailure() << "pixel (" << x << ", " << y << ") is (" << px[0]
                                               << ", " << px[1] << ", " << px[2] << "), expected ("
                                               << r << ", " << g << ", " << b << ")";
    }
    return testing::AssertionSuccess();
}

// One row of a YUV test frame: Y, U and V in every pixel, and the PNG pixel
// (R, G, B) expected at the frame's depth.
struct yuv_row {
    uint16_t y, u, v;
    uint16_t r, g, b;
};

// Neutral grey keeps its level exactly; the colours check which chroma plane
// feeds which channel and the clamping at both ends.
const yuv_row yuv8_rows[] = {
    {0, 128, 128, 0, 0, 0},         {16, 128, 128, 16, 16, 16},
    {128, 128, 128, 128, 128, 128}, {255, 128, 128, 255, 255, 255},
    {128, 255, 128, 128, 84, 255},  {255, 0, 0, 79, 255, 33},
    {100, 50, 200, 199, 76, 0},
};
const yuv_row yuv16_rows[] = {
    {0, 32768, 32768, 0, 0, 0},
    {16, 32768, 32768, 16, 16, 16},
    {0x00ff, 32768, 32768, 0x00ff, 0x00ff, 0x00ff},
    {0x1234, 32768, 32768, 0x1234, 0x1234, 0x1234},
    {32768, 32768, 32768, 32768, 32768, 32768},
    {0x80ff, 32768, 32768, 0x80ff, 0x80ff, 0x80ff},
    {65535, 32768, 32768, 65535, 65535, 65535},
    {32768, 65535, 32768, 32768, 21496, 65535},
    {65535, 0, 0, 19563, 65535, 7537},
    {1000, 40000, 30000, 0, 488, 13800},
};

// The Y, U and V planes of a frame whose row k holds rows[k], as the raw
// file that yuv2rgb reads (16-bit samples little-endian).
std::vector<uint8_t> yuv_file(const yuv_row *rows, int32_t height, int32_t width, int depth) {
    std::vector<uint8_t> bytes;
    for (int p = 0; p < 3; ++p)
        for (int32_t k = 0; k < height; ++k) {
            const uint16_t value = p == 0 ? rows[k].y : p == 1 ? rows[k].u : rows[k].v;
            for (int32_t x = 0; x < width; ++x) {
                bytes.push_back(uint8_t(value));
                if (depth == 16) bytes.push_back(uint8_t(value >> 8));
            }
        }
    return bytes;
}

using module_yuv2rgb = scratch_test;

// Widths 16 (whole vector steps only) and 37 (steps and a remainder, or an
// overlapping last step). 16-bit input to an 8-bit format keeps the high byte
// of each channel, without rounding (0x80ff gives 0x80).
TEST_F(module_yuv2rgb, grey_and_known_colours_in_every_format) {
    for (int depth : {8, 16}) {
        const yuv_row *rows = depth == 8 ? yuv8_rows : yuv16_rows;
        const int32_t height = int32_t(depth == 8 ? std::size(yuv8_rows) : std::size(yuv16_rows));
        for (int32_t width : {16, 37}) {
            write_bytes("in.yuv", yuv_file(rows, height, width, depth));
            const std::vector<std::string> formats =
                depth == 8 ? std::vector<std::string>{"BGR3", "BGR4"}
                           : std::vector<std::string>{"BGR3", "BGR4", "RGB6"};
            for (const std::string &format : formats) {
                SCOPED_TRACE(testing::Message() << depth << " bits, " << width << " wide, " << format);
                const image png = run_for_png(
                    {"yuv2rgb", "--size", std::to_string(width) + "x" + std::to_string(height),
                     "--depth", std::to_string(depth), "--format", format, path("in.yuv")},
                    path("out.png"));
                ASSERT_EQ(png.width, width);
                ASSERT_EQ(png.height, height);
                const int shift = depth == 16 && format != "RGB6" ? 8 : 0;
                for (int32_t k = 0; k < height; ++k)
                    EXPECT_TRUE(row_is(png, k, rows[k].r >> shift, rows[k].g >> shift,
                                       rows[k].b >> shift));
            }
        }
    }
}

using module_demosaic = scratch_test;

// Options under which a uniform mosaic stays uniform grey: no matrix, the
// identity, the identity with green smoothing, and a saturation matrix
// whose rows sum to 64.
const std::vector<std::string> grey_keeping_options[] = {
    {},
    {"--matrix", "64,0,0,0,64,0,0,0,64"},
    {"--matrix", "64,0,0,0,64,0,0,0,64", "--smooth-green"},
    {"--matrix", "80,-8,-8,-8,80,-8,-8,-8,80"},
};

// Width 50: full blocks, the extra block and the right-edge block of the
// row kernels; the first and last rows and columns are filled from inside.
TEST_F(module_demosaic, uniform_mosaic_gives_uniform_grey) {
    const int32_t width = 50, height = 6;
    for (uint8_t v : {0, 100, 255}) {
        write_bytes("m.raw", std::vector<uint8_t>(size_t(width * height), v));
        for (const std::string &pattern : bayer_pattern_names())
            for (const std::vector<std::string> &options : grey_keeping_options)
                for (const char *format : {"BGR3", "BGR4"}) {
                    SCOPED_TRACE(testing::Message() << "v " << int(v) << ", " << pattern << ", "
                                                    << format << ", " << testing::PrintToString(options));
                    std::vector<std::string> args = {"demosaic", "--fast",   "--pattern", pattern,
                                                     "--format", format,     "--size",    "50x6",
                                                     path("m.raw")};
                    args.insert(args.end(), options.begin(), options.end());
                    const image png = run_for_png(args, path("out.png"));
                    ASSERT_EQ(png.width, width);
                    ASSERT_EQ(png.height, height);
                    for (int32_t y = 0; y < height; ++y) EXPECT_TRUE(row_is(png, y, v, v, v));
                }
    }
}

// Gentle ramps, two of them slightly curved: the byte averages of the
// demosaic reproduce them up to their rounding, except in the outermost rows
// and columns, which lack neighbours. 24-bit and 32-bit output show the same
// picture.
TEST_F(module_demosaic, mosaic_and_demosaic_restore_a_smooth_picture) {
    const int32_t width = 64, height = 24;
    image picture(width, height, 3, 8);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            set_pixel_sample(picture, x, y, 0, uint16_t(20 + 2 * x + x * x / 64));
            set_pixel_sample(picture, x, y, 1, uint16_t(40 + x + 4 * y + x * y / 32));
            set_pixel_sample(picture, x, y, 2, uint16_t(220 - 2 * x - 3 * y));
        }
    write_png(path("picture.png"), picture, io_options());
    for (const std::string &pattern : bayer_pattern_names()) {
        const program_result m = run_filter(
            {"mosaic", "--pattern", pattern, path("picture.png"), "-o", path("mosaic.png")});
        ASSERT_EQ(m.exit_code, 0) << m.err;
        for (const std::vector<std::string> &options :
             {std::vector<std::string>{}, std::vector<std::string>{"--smooth-green"}}) {
            SCOPED_TRACE(pattern + " " + testing::PrintToString(options));
            std::vector<image> results;
            for (const char *format : {"BGR3", "BGR4"}) {
                std::vector<std::string> args = {"demosaic", "--fast", "--pattern", pattern,
                                                 "--format", format,   path("mosaic.png")};
                args.insert(args.end(), options.begin(), options.end());
                results.push_back(run_for_png(args, path(std::string(format) + ".png")));
                ASSERT_EQ(results.back().width, width);
            }
            EXPECT_EQ(samples_of(results[0]), samples_of(results[1]));
            EXPECT_LE(max_sample_difference(results[0], picture, 1), 1);
        }
    }
}


// Slot 1 with neutral colour settings on uniform mosaics: the worked values
// of its colour pipeline (red and blue at full scale come out slightly above
// it and are clamped; 16-bit green of white is 65489), in every pattern.
TEST_F(module_demosaic, hq_uniform_mosaic_gives_the_worked_values) {
    struct uniform_hq {
        int depth;
        uint16_t sample;
        const char *format;
        uint16_t ch[3];  // R, G, B of the picture or Y, U, V of the planes
    };
    const uniform_hq cases[] = {
        {8, 0, "BGR3", {0, 0, 0}},           {8, 100, "BGR3", {100, 100, 100}},
        {8, 255, "BGR4", {255, 255, 255}},   {8, 255, "YU8p", {255, 128, 128}},
        {8, 0, "YU8p", {0, 128, 128}},       {16, 65535, "RGB6", {65535, 65489, 65535}},
        {16, 0, "RGB6", {0, 0, 0}},          {16, 65535, "YUGp", {65535, 32768, 32833}},
    };
    const int32_t width = 40, height = 6, pixels = width * height;
    for (const uniform_hq &c : cases) {
        const bool yuv = c.format[0] == 'Y';
        std::vector<uint8_t> raw;
        for (int i = 0; i < pixels; ++i) {
            raw.push_back(uint8_t(c.sample));
            if (c.depth == 16) raw.push_back(uint8_t(c.sample >> 8));
        }
        write_bytes("m.raw", raw);
        for (const std::string &pattern : bayer_pattern_names()) {
            SCOPED_TRACE(testing::Message() << c.format << " of " << c.sample << ", " << pattern);
            const std::string out = path(yuv ? "out.yuv" : "out.png");
            const program_result r =
                run_filter({"demosaic", "--hq", "--pattern", pattern, "--size", "40x6", "--raw-format",
                            c.depth == 8 ? "u8" : "u16le", "--format", c.format, path("m.raw"), "-o", out});
            ASSERT_EQ(r.exit_code, 0) << r.err;
            if (yuv) {
                const std::vector<uint8_t> planes = read_file(out, 1 << 20);
                const size_t bytes = size_t(c.depth / 8);
                ASSERT_EQ(planes.size(), 3 * size_t(pixels) * bytes);
                for (int k = 0; k < 3; ++k)
                    for (int i = 0; i < pixels; ++i) {
                        const size_t at = (size_t(k * pixels + i)) * bytes;
                        const int v = bytes == 1 ? planes[at] : planes[at] | planes[at + 1] << 8;
                        ASSERT_EQ(v, c.ch[k]) << "plane " << k << " pixel " << i;
                    }
            } else {
                const image png = read_png(out, io_options());
                ASSERT_EQ(png.depth, c.depth);
                for (int32_t y = 0; y < height; ++y) EXPECT_TRUE(row_is(png, y, c.ch[0], c.ch[1], c.ch[2]));
            }
        }
    }
}

// A smooth picture through mosaic and demosaic --hq at both depths: every
// pattern comes back close to the picture away from the two outer rows and
// columns, so each pattern reaches the module as the right colour order.
TEST_F(module_demosaic, hq_mosaic_and_demosaic_restore_a_smooth_picture) {
    const int32_t width = 64, height = 24;
    image picture(width, height, 3, 16);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x) {
            set_pixel_sample(picture, x, y, 0, uint16_t(257 * (20 + 2 * x + x * x / 64)));
            set_pixel_sample(picture, x, y, 1, uint16_t(257 * (40 + x + 4 * y)));
            set_pixel_sample(picture, x, y, 2, uint16_t(257 * (220 - 2 * x - 3 * y)));
        }
    write_png(path("picture.png"), picture, io_options());
    for (const std::string &pattern : bayer_pattern_names())
        for (int depth : {8, 16}) {
            SCOPED_TRACE(testing::Message() << pattern << ", " << depth << " bits");
            const program_result m = run_filter({"mosaic", "--pattern", pattern, "--depth", std::to_string(depth),
                                                 path("picture.png"), "-o", path("mosaic.png")});
            ASSERT_EQ(m.exit_code, 0) << m.err;
            const image out = run_for_png({"demosaic", "--hq", "--pattern", pattern, path("mosaic.png")},
                                          path("out.png"));
            ASSERT_EQ(out.depth, depth);
            const image want = depth == 16 ? picture : to_rgb8(picture);
            EXPECT_LE(max_sample_difference(out, want, 2), depth == 16 ? 3 * 257 : 3);
        }
}

}  // namespace
}  // namespace korvan_cli_test
