// The program's own pieces, linked in: PNG files, atomic writes, argument
// parsing and the pixel conversions that the program does itself.
#include <gtest/gtest.h>

#include <string.h>

#include <iterator>
#include <stdexcept>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/frames/test_chart.h"
#include "camera/pictures/png_io.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

// Checks the conversions and parsers on data held in memory, against values small enough to work
// out by hand. Pixel tests fill an image or the rows of a frame, convert it once, then compare a
// flat sample list, single pixels or raw plane bytes. Parser tests cover accepted words and then
// rejected ones, which must raise cli_error. Loops name the current case through SCOPED_TRACE, and
// ASSERT guards sizes and channel counts before code that indexes by them. The tests share no
// state, so they can run in any order.
TEST(sample_depth, sixteen_bits_reduce_to_eight_by_rounding) {
    EXPECT_EQ(reduce_16_to_8(0), 0);
    EXPECT_EQ(reduce_16_to_8(65535), 255);
    // Multiplying by 257 repeats the byte in both halves (0x12 becomes 0x1212), so every 8-bit
    // level must survive widening and reduction unchanged.
    for (uint16_t v = 0; v < 256; ++v) EXPECT_EQ(reduce_16_to_8(uint16_t(v * 257)), v);
    EXPECT_EQ(reduce_16_to_8(128), 0);    // 0.498 of a step
    EXPECT_EQ(reduce_16_to_8(129), 1);    // 0.502 of a step
    // 0x8080 is 128 * 257, so it reduces to exactly 128. The alpha of 0 must be dropped: blending
    // with it would not leave 128 in all three channels.
    const image grey = picture_of(1, 1, 2, 16, {0x8080, 0x0000});  // grey + alpha
    const image rgb = to_rgb8(grey);
    EXPECT_EQ(samples_of(rgb), (std::vector<uint16_t>{128, 128, 128}));
}

TEST(command_line, options_values_and_positionals) {
    // Covers a value in the next word, a value after "=", and the short form of output. After "--"
    // even "-x" is positional, and positionals keep their order around the options.
    const parsed_args a = parse_args({"in.yuv", "--size", "4x2", "--depth=16", "-o", "o.png", "--", "-x"},
                                     {{"size", true}, {"depth", true}, {"output", true, 'o'}});
    EXPECT_EQ(a.get("size"), "4x2");
    EXPECT_EQ(a.get("depth"), "16");
    EXPECT_EQ(a.get("output"), "o.png");
    EXPECT_EQ(a.positional, (std::vector<std::string>{"in.yuv", "-x"}));
    EXPECT_EQ(parse_size("1920x1080").width, 1920);
    EXPECT_EQ(parse_size("1920x1080").height, 1080);
    // Entries 6 and 7 are the two ends of the signed 16-bit range, both of which must be accepted.
    const auto m = parse_matrix("64,0,-1,0,64,0,32767,-32768,64");
    EXPECT_EQ(m[2], -1);
    EXPECT_EQ(m[6], 32767);
    EXPECT_EQ(m[7], -32768);
}

TEST(command_line, malformed_words_are_usage_errors) {
    const std::vector<option_def> specs = {{"size", true}, {"fast", false}};
    // One defect per list: unknown option, missing value, value given to a flag, repeated option,
    // unknown short option.
    const std::vector<std::vector<std::string>> bad_args = {
        {"--colour"}, {"--size"}, {"--fast=1"}, {"--size", "2x2", "--size", "3x3"}, {"-q"}};
    for (const auto &args : bad_args) {
        SCOPED_TRACE(args[0]);
        try {
            parse_args(args, specs);
            // Reached only when parse_args returns normally. Without it a list that was wrongly
            // accepted would pass unnoticed, since the exit code is checked only in the handler.
            ADD_FAILURE() << "accepted";
        } catch (const cli_error &e) {
            EXPECT_EQ(e.code, exit_usage);
        }
    }
    // Missing numbers, zero, a sign, a third number, spaces in each position, a fraction, and a
    // width too large for 32 bits.
    for (const char *size : {"", "x", "4x", "x4", "0x4", "4x0", "-4x4", "4x4x4", "4 x4", " 4x4", "4x4 ", "4x 4", "4.5x4",
                             "99999999999x1"}) {
        SCOPED_TRACE(size);
        EXPECT_THROW(parse_size(size), cli_error);
    }
    // Eight entries, ten entries, an empty ninth, a value one above the largest accepted 32767,
    // and a letter.
    for (const char *matrix : {"1,2,3,4,5,6,7,8", "1,2,3,4,5,6,7,8,9,10", "1,2,3,4,5,6,7,8,",
                               "1,2,3,4,5,6,7,8,32768", "a,2,3,4,5,6,7,8,9"}) {
        SCOPED_TRACE(matrix);
        EXPECT_THROW(parse_matrix(matrix), cli_error);
    }
}

// The packed layouts of the module, turned into PNG pictures.
TEST(packed_output, byte_orders_of_bgr3_bgr4_and_rgb6) {
    frame f3 = make_frame(KORVAN_FOURCC_BGR3, 2, 1);
    const uint8_t bgr3[6] = {1, 2, 3, 4, 5, 6};
    memcpy(f3.planes[0].row(0), bgr3, 6);
    EXPECT_EQ(samples_of(rgb_image_from_packed(f3)), (std::vector<uint16_t>{3, 2, 1, 6, 5, 4}));

    frame f4 = make_frame(KORVAN_FOURCC_BGR4, 2, 1);
    // The two padding bytes differ, 0 and 255, so neither may affect the colours or appear as a
    // fourth channel.
    const uint8_t bgr4[8] = {1, 2, 3, 0, 4, 5, 6, 255};  // fourth byte is padding
    memcpy(f4.planes[0].row(0), bgr4, 8);
    const image i4 = rgb_image_from_packed(f4);
    EXPECT_EQ(i4.channels, 3);
    EXPECT_EQ(i4.depth, 8);
    EXPECT_EQ(samples_of(i4), (std::vector<uint16_t>{3, 2, 1, 6, 5, 4}));

    frame f6 = make_frame(KORVAN_FOURCC_RGB6, 1, 1);
    // Each sample is stored low byte first: the third pair, 0x05 0x06, is red 0x0605 and comes
    // first in the picture.
    const uint8_t rgb6[8] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0xff, 0xff};  // B, G, R, 65535
    memcpy(f6.planes[0].row(0), rgb6, 8);
    const image i6 = rgb_image_from_packed(f6);
    EXPECT_EQ(i6.depth, 16);
    EXPECT_EQ(samples_of(i6), (std::vector<uint16_t>{0x0605, 0x0403, 0x0201}));
}

TEST(packed_files, planes_with_padded_rows_round_trip) {
    std::vector<uint8_t> bytes(packed_size(KORVAN_FOURCC_YUGP, 5, 3));
    ASSERT_EQ(bytes.size(), 3u * 5 * 3 * 2);
    // 7 is odd, so these 90 bytes all differ modulo 256 and a swapped row, plane or byte changes
    // the result.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = uint8_t(i * 7 + 1);
    const frame f = frame_from_packed(bytes, KORVAN_FOURCC_YUGP, 5, 3);
    ASSERT_EQ(f.planes.size(), 3u);
    for (const plane_memory &p : f.planes) {
        EXPECT_EQ(reinterpret_cast<uintptr_t>(p.data) % 64, 0u);
        // A packed row has only 10 bytes, so a pitch that is a multiple of 64 leaves padding that
        // both conversions must step over.
        EXPECT_EQ(p.pitch % 64, 0);
    }
    EXPECT_EQ(f.planes[1].row(0)[0], bytes[30]);  // U follows the 30 bytes of Y
    EXPECT_EQ(packed_from_frame(f), bytes);
}

// Greys, black and white included, keep chroma exactly at the centre and
// luma at the grey level, although other chroma clamps to the same RGB at
// the ends of the range: the chroma planes of grey stay flat for the
// plane filter's chroma mean.
TEST(forward_yuv, greys_keep_neutral_chroma_at_both_depths) {
    for (int depth : {8, 16}) {
        // Grey scales by 257, so 255 reaches 65535, but the 16-bit chroma centre is 128 * 256 =
        // 32768, not 128 * 257 = 32896.
        const uint16_t step = depth == 8 ? 1 : 257, centre = depth == 8 ? 128 : 32768;
        image rgb(256, 1, 3, depth);
        for (size_t i = 0; i < 256; ++i)
            for (size_t c = 0; c < 3; ++c) rgb.set_sample(3 * i + c, uint16_t(i * step));
        const frame yuv = yuv444_from_rgb(rgb);
        EXPECT_EQ(yuv.fourcc, depth == 8 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_YUGP);
        for (size_t i = 0; i < 256; ++i) {
            SCOPED_TRACE(testing::Message() << depth << "-bit grey " << i);
            const uint16_t expected[3] = {uint16_t(i * step), centre, centre};
            for (size_t k = 0; k < 3; ++k) {
                // The offset is in bytes: at 16 bits pixel 10 starts at byte 20, low byte first.
                const uint8_t *s = yuv.planes[k].row(0) + i * size_t(depth / 8);
                const uint16_t got = depth == 8 ? s[0] : uint16_t(s[0] | s[1] << 8);
                ASSERT_EQ(got, expected[k]) << "plane " << k;
            }
        }
    }
}

TEST(bayer_mosaic, each_pattern_keeps_its_colours) {
    // Colour kept at (0,0), (1,0), (0,1), (1,1): 0 = R, 1 = G, 2 = B.
    struct pattern {
        uint32_t code;
        int c00, c10, c01, c11;
    };
    const pattern patterns[] = {{KORVAN_FOURCC_BA81, 2, 1, 1, 0},
                                {KORVAN_FOURCC_GBRG, 1, 2, 0, 1},
                                {KORVAN_FOURCC_GRBG, 1, 0, 2, 1},
                                {KORVAN_FOURCC_RGGB, 0, 1, 1, 2}};
    const image rgb = numbered_picture(6, 4, 3, 8);
    for (const pattern &p : patterns) {
        SCOPED_TRACE(fourcc_name(p.code));
        const image m = mosaic_from_rgb(rgb, p.code);
        ASSERT_EQ(m.channels, 1);
        for (int32_t y = 0; y < 4; ++y)
            for (int32_t x = 0; x < 6; ++x) {
                // The parities of x and y pick the cell of the 2x2 pattern: (3, 2) has odd x and
                // even y, so c10, which is green for RGGB.
                const int c = (y & 1) ? ((x & 1) ? p.c11 : p.c01) : ((x & 1) ? p.c10 : p.c00);
                EXPECT_EQ(pixel_of(m, x, y)[0], pixel_of(rgb, x, y)[c]) << x << "," << y;
            }
    }
}

TEST(chart, depths_show_the_same_picture_and_the_bars_are_pure) {
    const image c8 = make_test_chart(64, 40, 8);
    const image c16 = make_test_chart(64, 40, 16);
    ASSERT_EQ(c8.sample_count(), size_t(64 * 40 * 3));
    EXPECT_EQ(samples_of(to_rgb8(c16)), samples_of(c8));
    // Top row: white, yellow, cyan, green, magenta, red, blue, black bars.
    const uint16_t bars[8][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                                 {255, 0, 255},   {255, 0, 0},   {0, 0, 255},   {0, 0, 0}};
    // Each bar is 8 pixels wide and is sampled inside, away from its edges: bar 2 at x = 20 must
    // be cyan.
    for (int b = 0; b < 8; ++b)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(pixel_of(c8, b * 8 + 4, 0)[c], bars[b][c]);
}

}  // namespace
}  // namespace korvan_cli_test
