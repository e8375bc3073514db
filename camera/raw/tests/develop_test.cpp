// Camera raw files through the library's API: the steps of reading, a file
// and the same bytes in memory, development with its options, and errors
// that come back as values.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "camera/pictures/tests/support.h"
#include "camera/raw/camera_raw.h"
#include "camera/raw/develop.h"
#include "camera/raw/tests/dng_writer.h"
#include "camera/frames/tests/test_module.h"
#include "host/korvan_host.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

// A 14-bit GRBG frame whose visible area has an odd width, with a black
// level per site, as-shot gains 2, 1, 1.6 and a colour matrix with
// cross-talk.
dng_picture test_picture(uint16_t orientation = 1) {
    dng_picture p;
    p.width = 48;
    p.height = 36;
    p.cfa = {1, 0, 2, 1};
    p.bits = 14;
    p.white = 16383;
    p.black = {{512, 516, 520, 524}};
    p.active_area = {{2, 2, 34, 45}};
    p.as_shot_neutral = {{0.5f, 1.0f, 0.625f}};
    p.color_matrix = {{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.15f, 0.05f, -0.2f, 1.1f}};
    p.orientation = orientation;
    p.samples.resize(size_t(p.width) * size_t(p.height));
    uint32_t state = 99;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        p.samples[i] = uint16_t(400 + (state >> 8) % 16100);
    }
    return p;
}

std::vector<uint8_t> file_bytes(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}


std::vector<uint16_t> normalised_samples(raw_file &file, const std::array<float, 3> &gains) {
    file.decode();
    const frame f = file.samples();
    normalise(f, normalisation_tables(file, gains), 2);
    std::vector<uint16_t> out;
    for (int32_t y = 0; y < f.height; ++y) {
        const uint16_t *row = reinterpret_cast<const uint16_t *>(f.planes[0].row(y));
        out.insert(out.end(), row, row + f.width);
    }
    return out;
}

using raw_files = scratch_test;

TEST_F(raw_files, a_file_and_its_bytes_in_memory_read_alike) {
    write_dng(path("grbg.dng"), test_picture());
    result<raw_file> opened = open_raw_file(path("grbg.dng"), io_options());
    ASSERT_TRUE(opened) << opened.error().message();
    raw_file &from_file = opened.value();
    raw_file from_memory = raw_file::open_bytes(file_bytes(path("grbg.dng")), "grbg.dng", io_options());
    for (raw_file *f : {&from_file, &from_memory}) {
        const raw_metadata &m = f->metadata();
        EXPECT_EQ(m.camera, "Korvan Test Written Frame");
        EXPECT_EQ(m.make + " " + m.model, m.camera);
        // A visible area of 43x32: the last column goes for the even width.
        EXPECT_EQ(m.visible_width, 43);
        EXPECT_EQ(m.width, 42);
        EXPECT_EQ(m.height, 32);
        EXPECT_EQ(m.fourcc, KORVAN_FOURCC_BA16);
        EXPECT_NEAR(m.as_shot_gains[0], 2.0f, 1e-4);
        EXPECT_NEAR(m.as_shot_gains[2], 1.6f, 1e-4);
        EXPECT_FALSE(f->decoded());
    }
    const std::array<float, 3> gains{{2, 1, 1.6f}};
    EXPECT_EQ(normalised_samples(from_file, gains), normalised_samples(from_memory, gains));
    EXPECT_EQ(from_file.metadata().site_black, (std::array<uint32_t, 4>{{512, 516, 520, 524}}));
    EXPECT_EQ(from_file.metadata().black, 518u);
    EXPECT_EQ(from_file.metadata().white, 16383u);
}

TEST_F(raw_files, developed_pictures_are_the_same_from_a_path_an_open_file_and_memory) {
    write_dng(path("grbg.dng"), test_picture());
    develop_options sixteen;
    sixteen.depth = 16;
    develop_options stack;
    stack.mode = develop_mode::camera_stack;
    develop_options plain;
    plain.white_balance = colour_source::none;
    plain.matrix = colour_source::none;
    plain.linear = true;
    develop_options in_demosaic = stack;
    in_demosaic.gains_in_demosaic = true;
    in_demosaic.saturation = 1.3f;
    for (const develop_options &o : {develop_options(), sixteen, stack, plain, in_demosaic}) {
        SCOPED_TRACE(testing::Message() << "depth " << o.depth
                                        << (o.mode == develop_mode::camera_stack ? ", camera stack" : "")
                                        << (o.linear ? ", linear" : "") << (o.gains_in_demosaic ? ", gains in demosaic" : ""));
        const result<image> by_path = develop(path("grbg.dng"), o, test_module(), io_options());
        ASSERT_TRUE(by_path) << by_path.error().message();
        raw_file file = raw_file::open_bytes(file_bytes(path("grbg.dng")), "grbg.dng", io_options());
        const result<image> by_memory = develop(file, o, test_module());
        ASSERT_TRUE(by_memory) << by_memory.error().message();
        EXPECT_EQ(by_path.value().width, 42);
        EXPECT_EQ(by_path.value().height, 32);
        EXPECT_EQ(by_path.value().channels, 3);
        EXPECT_EQ(by_path.value().depth, o.depth);
        EXPECT_EQ(samples_of(by_path.value()), samples_of(by_memory.value()));
    }
}

// Orientation 6 (turned clockwise): the picture of orientation 1, its
// rows becoming columns from the right.
TEST_F(raw_files, pictures_are_turned_as_the_file_says) {
    write_dng(path("upright.dng"), test_picture(1));
    write_dng(path("turned.dng"), test_picture(6));
    const result<image> a = develop(path("upright.dng"), develop_options(), test_module(), io_options());
    const result<image> b = develop(path("turned.dng"), develop_options(), test_module(), io_options());
    ASSERT_TRUE(a && b);
    const image &up = a.value(), &turned = b.value();
    ASSERT_EQ(turned.width, up.height);
    ASSERT_EQ(turned.height, up.width);
    for (int32_t y = 0; y < up.height; ++y)
        for (int32_t x = 0; x < up.width; ++x)
            for (int c = 0; c < 3; ++c)
                ASSERT_EQ(pixel_of(turned, up.height - 1 - y, x)[c], pixel_of(up, x, y)[c]) << x << ", " << y;
}

TEST_F(raw_files, failures_come_back_as_values_of_their_kind) {
    write_dng(path("grbg.dng"), test_picture());
    dng_picture linear = test_picture();
    linear.linear = true;
    linear.samples.resize(linear.samples.size() * 3, 1000);
    write_dng(path("linear.dng"), linear);
    write_bytes("notes.dng", std::vector<uint8_t>(4000, 'x'));
    io_options small;
    small.max_pixels = 1000;
    struct file_case {
        std::string file;
        io_options io;
        error_kind kind;
    };
    const file_case files[] = {
        {path("missing.dng"), io_options(), error_kind::read_failed},
        {path("notes.dng"), io_options(), error_kind::read_failed},
        {path("linear.dng"), io_options(), error_kind::unsupported_input},
        {path("grbg.dng"), small, error_kind::too_large},
    };
    for (const file_case &c : files) {
        SCOPED_TRACE(c.file);
        result<image> r = image();
        EXPECT_NO_THROW(r = develop(c.file, develop_options(), test_module(), c.io));
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), c.kind) << r.error().message();
        EXPECT_FALSE(r.error().message().empty());
    }

    // LibRaw's bound on its sample buffer is the memory budget; its refusal
    // is told in the library's words, not LibRaw's.
    dng_picture big = test_picture();
    big.width = big.height = 1024;
    big.samples.assign(1024 * 1024, 1000);
    write_dng(path("big.dng"), big);
    io_options tight;
    tight.max_memory = 1 << 20;
    const result<image> starved = develop(path("big.dng"), develop_options(), test_module(), tight);
    ASSERT_FALSE(starved);
    EXPECT_EQ(starved.error().kind(), error_kind::too_large);
    EXPECT_NE(starved.error().message().find("not enough memory to decode it within the memory budget of 1 MiB"),
              std::string::npos)
        << starved.error().message();

    auto with = [](auto change) {
        develop_options o;
        change(o);
        return o;
    };
    const develop_options bad_options[] = {
        with([](develop_options &o) { o.white_balance = colour_source::given, o.gains = {{1, 0, 1}}; }),
        with([](develop_options &o) { o.contrast = 3; }),
        with([](develop_options &o) { o.depth = 12; }),
        with([](develop_options &o) { o.gains_in_demosaic = true; }),  // camera stack only
        with([](develop_options &o) {  // the camera stack has the module's demosaic only
            o.mode = develop_mode::camera_stack;
            o.demosaic = demosaic_method::lmmse;
        }),
    };
    for (const develop_options &o : bad_options) {
        EXPECT_EQ(check_develop_options(o).error().kind(), error_kind::invalid_argument);
        const result<image> r = develop(path("grbg.dng"), o, test_module(), io_options());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error_kind::invalid_argument);
    }
    // No file, or steps out of order.
    raw_file nothing;
    const result<image> empty = develop(nothing, develop_options(), test_module());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().kind(), error_kind::invalid_argument);
    raw_file undecoded = raw_file::open(path("grbg.dng"), io_options());
    EXPECT_THROW(undecoded.samples(), failure);
    EXPECT_THROW(normalisation_tables(undecoded, {{1, 1, 1}}), failure);

    // The module's demosaic asked of a module without it: the refusal names
    // the pair.
    develop_options module_demosaic;
    module_demosaic.demosaic = demosaic_method::hq;
    const result<image> refused = develop(path("grbg.dng"), module_demosaic, korvan_host::module(), io_options());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind(), error_kind::refused);
}

}  // namespace
}  // namespace korvan_camera_test
