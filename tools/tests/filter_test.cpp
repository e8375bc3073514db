// korvan-filter filter: what reaches the module and comes back, with the
// stand-in module (settings, planes, depths, file layouts), and with the
// real one (raw frames identical to a direct call, uniform pictures kept).
#include <gtest/gtest.h>

#include "camera/files/file_io.h"
#include "camera/frames/frames.h"
#include "camera/frames/pixel_convert.h"
#include "camera/frames/rgb_to_yuv.h"
#include "camera/pictures/png_io.h"
#include "korvan_img_filter.h"
#include "tools/module_host.h"
#include "tools/tests/test_support.h"
#include "tools/transform_calls.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

const std::string with_fake_module = std::string("KORVAN_MODULE=") + KORVAN_FAKE_MODULE;

bool contains(const std::string &text, const std::string &part) { return text.find(part) != std::string::npos; }

using filter_plumbing = scratch_test;

// The stand-in adds sharpen_level to plane 0, denoise_strength to plane 1
// and 100 to plane 2 (wrapping), and its slot 6 gives B = U, G = Y, R = V.
TEST_F(filter_plumbing, settings_planes_and_depths_reach_the_module) {
    // Grey pictures of both depths: plane 0 alone, back at their depth.
    for (int depth : {8, 16}) {
        // Both passes reuse the same file names, so only this trace tells which depth failed.
        SCOPED_TRACE(depth);
        const image grey = numbered_picture(33, 5, 1, depth);
        write_png(path("grey.png"), grey, io_options());
        const program_result r =
            run_filter({"filter", "--sharpen", "9", "--denoise", "4", path("grey.png"), "-o", path("out.png")},
                       with_fake_module);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const image out = read_png(path("out.png"), io_options());
        ASSERT_EQ(out.channels, 1);
        ASSERT_EQ(out.depth, depth);
        // The mask wraps the sum at the picture's own depth: 250 + 9 = 259 comes back as 3 at 8
        // bits. A grey picture has no plane 1, so the denoise level of 4 must leave no trace in
        // the result.
        for (size_t i = 0; i < grey.sample_count(); ++i)
            ASSERT_EQ(out.sample(i), uint16_t((grey.sample(i) + 9) & (depth == 16 ? 0xFFFF : 0xFF)));
    }

    // A colour picture goes through the program's YUV conversion, the
    // filter and slot 6.
    const image colour = numbered_picture(34, 4, 3, 8);
    write_png(path("colour.png"), colour, io_options());
    const program_result r = run_filter(
        {"filter", "--sharpen", "3", "--denoise", "11", path("colour.png"), "-o", path("out.png")}, with_fake_module);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // The expected planes come from the conversion function itself, so this part checks which
    // plane and which level end up where, not the arithmetic of the conversion.
    const frame yuv = yuv444_from_rgb(colour);
    const image out = read_png(path("out.png"), io_options());
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 34; ++x) {
            // Indexes 1, 2 and 0 (G, B, R) follow planes 0, 1 and 2. The additions 3, 11 and 100
            // all differ, so swapped planes or swapped levels would show.
            const auto px = pixel_of(out, x, y);
            ASSERT_EQ(px[1], uint8_t(yuv.planes[0].row(y)[x] + 3));
            ASSERT_EQ(px[2], uint8_t(yuv.planes[1].row(y)[x] + 11));
            ASSERT_EQ(px[0], uint8_t(yuv.planes[2].row(y)[x] + 100));
        }

    // A raw 16-bit frame written raw keeps its layout: planes one after the
    // other, little-endian samples.
    const std::vector<uint8_t> raw = random_bytes(6 * 10 * 3, 5);
    // 180 bytes: 10 x 3 = 30 samples a plane, two bytes each, three planes.
    write_bytes("in.raw", raw);
    const program_result q = run_filter({"filter", "--size", "10x3", "--depth", "16", "--sharpen", "2",
                                         "--denoise", "1", path("in.raw"), "-o", path("out.raw")},
                                        with_fake_module);
    ASSERT_EQ(q.exit_code, 0) << q.err;
    const std::vector<uint8_t> got = read_file(path("out.raw"), 1 << 20);
    ASSERT_EQ(got.size(), raw.size());
    const int offsets[3] = {2, 1, 100};
    // i moves by one sample of two bytes, and i / 60 picks the plane: bytes 0 to 59 are plane 0,
    // 60 to 119 plane 1 and 120 to 179 plane 2.
    for (size_t i = 0; i < raw.size(); i += 2) {
        // Bytes FF FF in plane 0 give 65535 + 2 = 65537, which the mask in the check below turns
        // into 1.
        const unsigned v = unsigned(raw[i] | raw[i + 1] << 8) + unsigned(offsets[i / (2 * 30)]);
        ASSERT_EQ(got[i] | got[i + 1] << 8, int(v & 0xFFFF)) << "byte " << i;
    }

    // A raw 8-bit frame written as PNG goes through slot 6.
    const std::vector<uint8_t> raw8 = random_bytes(3 * 40 * 2, 6);
    write_bytes("in8.raw", raw8);
    const program_result p = run_filter({"filter", "--size", "40x2", "--depth", "8", "--sharpen", "4", "--denoise",
                                         "6", path("in8.raw"), "-o", path("out8.png")},
                                        with_fake_module);
    ASSERT_EQ(p.exit_code, 0) << p.err;
    const image rgb = read_png(path("out8.png"), io_options());
    ASSERT_EQ(rgb.channels, 3);
    for (int32_t y = 0; y < 2; ++y)
        for (int32_t x = 0; x < 40; ++x) {
            // A plane is 40 x 2 = 80 bytes. The last pixel (39, 1) has at = 79, so its samples are
            // bytes 79, 159 and 239, the last of the 240.
            const size_t at = size_t(y) * 40 + size_t(x), plane = 80;
            const auto px = pixel_of(rgb, x, y);  // R = V, G = Y, B = U
            ASSERT_EQ(px[1], uint8_t(raw8[at] + 4));
            ASSERT_EQ(px[2], uint8_t(raw8[plane + at] + 6));
            ASSERT_EQ(px[0], uint8_t(raw8[2 * plane + at] + 100));
        }
}

TEST_F(filter_plumbing, bad_command_lines_and_inputs_write_nothing) {
    write_png(path("grey.png"), numbered_picture(40, 6, 1, 8), io_options());
    write_png(path("narrow.png"), numbered_picture(31, 6, 3, 8), io_options());
    // A 10x3 frame of three 8-bit planes takes 90 bytes, so these 100 are refused because the size
    // does not match, not because bytes are lacking.
    write_bytes("short.raw", std::vector<uint8_t>(100));
    struct bad_case {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    };
    // Status 2 stands for a command line that cannot be used, 1 for a file that does not fit the
    // options, and 3 for a refusal by the module. The values 15 and -1 lie one step outside their
    // ranges.
    const bad_case cases[] = {
        {{"--sharpen", "15", path("grey.png")}, 2, "--sharpen must be an integer from 0 to 14"},
        {{"--denoise", "-1", path("grey.png")}, 2, "--denoise must be an integer from 0 to 25"},
        {{"--depth", "8", path("grey.png")}, 2, "--depth needs --size"},
        {{"--size", "10x3", path("short.raw")}, 2, "--depth"},
        {{"--size", "10x3", "--depth", "8", path("short.raw")}, 1, "10x3 frame of three 8-bit planes"},
        // 8-bit frames narrower than 32 pixels are refused by the module.
        {{path("narrow.png")}, 3, "YU8p"},
    };
    for (const bad_case &c : cases) {
        std::vector<std::string> args = {"filter"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"-o", path("out.png")});
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.message << ": " << r.err;
        EXPECT_TRUE(contains(r.err, c.message)) << r.err;
    }
    // One check after the loop is enough, since every case names the same out.png: a file left by
    // one of them would appear here as an extra entry.
    EXPECT_EQ(entries(), (std::vector<std::string>{"grey.png", "narrow.png", "short.raw"}));
}

using filter_module = scratch_test;

TEST_F(filter_module, raw_frames_match_a_direct_call_of_the_module) {
    const module_host &host = module_host::get();
    for (int depth : {8, 16}) {
        SCOPED_TRACE(depth);
        const int32_t width = 45, height = 7;
        const uint32_t code = depth == 8 ? KORVAN_FOURCC_YU8P : KORVAN_FOURCC_YUGP;
        const std::vector<uint8_t> raw = random_bytes(size_t(packed_size(code, width, height)), uint32_t(depth));
        write_bytes("in.yuv", raw);
        const program_result r =
            run_filter({"filter", "--size", "45x7", "--depth", std::to_string(depth), "--sharpen", "6", "--denoise",
                        "8", path("in.yuv"), "-o", path("out.yuv")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const frame src = frame_from_packed(raw, code, width, height);
        const frame dst = make_frame(code, width, height);
        // The levels 6 and 8, the format and the size must stay equal to those on the command line
        // above, or the two results differ for reasons that have nothing to do with the program.
        call_plane_filter(0,host.require(korvan_slot_plane_filter, code, code, width, height), dst, src, 6, 8);
        // Compared in packed form because the rows of a frame can carry padding, which is not part
        // of the picture.
        EXPECT_TRUE(read_file(path("out.yuv"), 1 << 20) == packed_from_frame(dst));
    }
}

TEST_F(filter_module, uniform_pictures_keep_their_values) {
    // Neutral grey survives the YUV round trip exactly, and a uniform frame
    // has no edges and a mean equal to its value.
    struct uniform_case {
        int channels, depth;
        uint16_t value;
    };
    // One channel is filtered as a single plane, while three go through YUV and back, so both
    // paths are covered at both depths.
    for (const uniform_case &c : {uniform_case{1, 8, 77}, uniform_case{1, 16, 40000}, uniform_case{3, 8, 200},
                                  uniform_case{3, 16, 12345}}) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels, " << c.depth << " bits");
        const image in = picture_of(40, 9, c.channels, c.depth,
                                    std::vector<uint16_t>(size_t(40 * 9 * c.channels), c.value));
        write_png(path("in.png"), in, io_options());
        // 14 and 25 are the top of the two ranges, where the filter has the most chance to move a
        // sample.
        const program_result r =
            run_filter({"filter", "--sharpen", "14", "--denoise", "25", path("in.png"), "-o", path("out.png")});
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const image out = read_png(path("out.png"), io_options());
        EXPECT_EQ(out.depth, c.depth);
        EXPECT_EQ(max_sample_difference(out, in), 0);
    }
}

}  // namespace
}  // namespace korvan_cli_test
