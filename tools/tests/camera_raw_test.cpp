// Camera raw files: DNGs written here with libtiff, read back through
// LibRaw by read_camera_raw, and developed by the program; the program's
// pictures are checked against a direct call of the module's high-quality
// demosaic on the samples the test itself derived from the DNG.
#include <gtest/gtest.h>

#include <math.h>

#include <fstream>
#include <functional>

#include "camera/camera_raw.h"
#include "camera/frames.h"
#include "camera/picture_io.h"
#include "korvan_img_filter.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/module_host.h"
#include "tools/tests/dng_writer.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_cli;

struct raw_case {
    const char *name;
    std::vector<uint8_t> cfa;  // DNG colours of the 2x2 tile, 0 red 1 green 2 blue, at the active area's corner
    int bits;
    std::array<uint16_t, 4> black;  // per site of cfa
    int32_t width, height;          // whole raw frame
    std::array<uint32_t, 4> active;  // top, left, bottom, right; zero = all
};

// LibRaw takes no frame below 22 pixels a side. Black levels that differ
// between the sites are given with even-origin areas only: for an active
// area on an odd line LibRaw moves the origin by one line and keeps the
// black pattern's phase as it was.
const raw_case raw_cases[] = {
    {"rggb_12bit_whole_frame", {0, 1, 1, 2}, 12, {{256, 260, 264, 268}}, 32, 24, {{0, 0, 0, 0}}},
    {"gbrg_14bit_odd_origin_odd_size", {1, 2, 0, 1}, 14, {{1000, 1000, 1000, 1000}}, 39, 31,
     {{1, 3, 30, 38}}},
    {"bggr_14bit_even_origin_odd_width", {2, 1, 1, 0}, 14, {{512, 520, 530, 540}}, 38, 28,
     {{2, 2, 26, 35}}},
    {"grbg_12bit_odd_column", {1, 0, 2, 1}, 12, {{64, 64, 64, 64}}, 36, 26, {{0, 1, 26, 36}}},
};

// An XYZ-to-camera matrix with cross-talk, so that the camera-to-sRGB
// matrix is far from the identity and its rows are told apart.
const std::array<float, 9> test_color_matrix{{0.9f, 0.2f, -0.1f, -0.3f, 1.2f, 0.15f, 0.05f, -0.2f, 1.1f}};
const std::array<float, 3> test_neutral{{0.5f, 1.0f, 0.625f}};  // as-shot: gains 2, 1, 1.6

// Samples that cover below-black, the exact levels, above-white and
// everything between, in a fixed pseudo-random order.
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
    uint32_t state = 12345;
    for (size_t i = 0; i < p.samples.size(); ++i) {
        state = state * 1664525u + 1013904223u;
        const uint32_t top = p.white + 64;  // some samples above white
        p.samples[i] = uint16_t((state >> 8) % (top + 1));
    }
    p.samples[size_t(c.active[0] + 2) * size_t(c.width) + c.active[1] + 2] = uint16_t(p.white);
    p.samples[size_t(c.active[0] + 2) * size_t(c.width) + c.active[1] + 3] = c.black[1];
    return p;
}

struct expected_frame {
    uint32_t fourcc;
    int32_t top, left;  // first frame pixel in raw coordinates
    int32_t width, height;
    std::vector<uint16_t> samples;
};

using gains3 = std::array<float, 3>;
const gains3 unity{{1, 1, 1}};

// What the reader should make of the picture, worked out from the DNG's
// own definitions: the pattern and the black levels are given at the
// active area's corner; the frame starts on an even raw line. gains: on
// the red, green and blue samples.
expected_frame expect_frame(const dng_picture &p, const gains3 &gains) {
    const int32_t at = int32_t(p.active_area[0]), al = int32_t(p.active_area[1]);
    const int32_t ab = p.active_area[2] ? int32_t(p.active_area[2]) : p.height;
    const int32_t ar = p.active_area[3] ? int32_t(p.active_area[3]) : p.width;
    expected_frame e;
    e.top = at + (at & 1);
    e.left = al + (al & 1);
    e.width = (ar - e.left) & ~1;
    e.height = (ab - e.top) & ~1;
    auto site = [&](int32_t y, int32_t x) { return size_t(((y - at) & 1) * 2 + ((x - al) & 1)); };
    const int c0 = p.cfa[site(e.top, e.left)], c1 = p.cfa[site(e.top, e.left + 1)];
    const char *names[3][3] = {{"", "RG16", ""}, {"BA16", "", "GB16"}, {"", "BG16", ""}};
    e.fourcc = fourcc_of(names[c0][c1]);
    for (int32_t y = e.top; y < e.top + e.height; ++y)
        for (int32_t x = e.left; x < e.left + e.width; ++x) {
            const double v = p.samples[size_t(y) * size_t(p.width) + size_t(x)];
            const double b = p.black[site(y, x)];
            const double g = gains[p.cfa[site(y, x)]];
            const double n = (v - b) * (65535.0 * g) / (double(p.white) - b);
            e.samples.push_back(uint16_t(n <= 0 ? 0 : n >= 65535 ? 65535 : floor(n + 0.5)));
        }
    return e;
}

using camera_raw_reading = scratch_test;

TEST_F(camera_raw_reading, samples_levels_order_and_colour_data) {
    const std::array<double, 9> srgb = camera_to_srgb_from_color_matrix(test_color_matrix);
    const gains3 as_shot{{2, 1, 1.6f}};
    for (const raw_case &c : raw_cases)
        for (const bool balanced : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (balanced ? ", white-balanced" : ", levels only"));
        const dng_picture p = make_picture(c);
        const std::string file = path(std::string(c.name) + ".dng");
        write_dng(file, p);
        const camera_raw raw = read_camera_raw(file, io_options(), 3, [&](const camera_raw &r) {
            return balanced ? r.as_shot_gains : unity;
        });
        const expected_frame e = expect_frame(p, balanced ? as_shot : unity);
        EXPECT_EQ(fourcc_name(raw.mosaic.fourcc), fourcc_name(e.fourcc));
        ASSERT_EQ(raw.mosaic.width, e.width);
        ASSERT_EQ(raw.mosaic.height, e.height);
        EXPECT_EQ(raw.white, p.white);
        size_t mismatches = 0;
        for (int32_t y = 0; y < e.height; ++y) {
            const uint16_t *row = reinterpret_cast<const uint16_t *>(raw.mosaic.planes[0].row(y));
            for (int32_t x = 0; x < e.width; ++x)
                if (row[x] != e.samples[size_t(y) * size_t(e.width) + size_t(x)] && mismatches++ < 5)
                    ADD_FAILURE() << "sample (" << x << ", " << y << ") is " << row[x] << ", not "
                                  << e.samples[size_t(y) * size_t(e.width) + size_t(x)];
        }
        EXPECT_EQ(mismatches, 0u);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(raw.as_shot_gains[size_t(k)], test_neutral[1] / test_neutral[size_t(k)], 1e-4);
        for (int k = 0; k < 9; ++k)
            EXPECT_NEAR(raw.camera_to_srgb[size_t(k)], srgb[size_t(k)], 2e-4) << "entry " << k;
    }
}

TEST_F(camera_raw_reading, as_shot_gains_are_at_least_1) {
    // A neutral brighter in blue than in green: the blue multiplier is the
    // smallest, and the gains are scaled so that it becomes 1.
    dng_picture p = make_picture(raw_cases[0]);
    p.as_shot_neutral = {{0.5f, 1.0f, 1.25f}};
    write_dng(path("blue.dng"), p);
    const camera_raw raw = read_camera_raw(path("blue.dng"), io_options(), 1, [](const camera_raw &) { return unity; });
    const float want[3] = {2.5f, 1.25f, 1.0f};
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(raw.as_shot_gains[size_t(k)], want[k], 1e-4) << k;
}

TEST_F(camera_raw_reading, unreadable_files_and_other_sensors_are_refused) {
    {
        std::ofstream(path("notes.dng")) << "not a raw file at all\n";
    }
    dng_picture linear = make_picture(raw_cases[0]);
    linear.linear = true;
    linear.samples.resize(linear.samples.size() * 3, 1000);
    write_dng(path("linear.dng"), linear);
    dng_picture six = make_picture(raw_cases[0]);  // a 6x6 tile of the X-Trans kind
    six.cfa_size = 6;
    six.cfa = {1, 1, 0, 1, 1, 2, 1, 1, 2, 1, 1, 0, 2, 0, 1, 0, 2, 1,
               1, 1, 2, 1, 1, 0, 1, 1, 0, 1, 1, 2, 0, 2, 1, 2, 0, 1};
    write_dng(path("six.dng"), six);
    struct refusal {
        std::string file;
        const char *message;
        error_kind kind;
    };
    const refusal refusals[] = {
        {path("missing.dng"), "cannot read", error_kind::read_failed},
        {path("notes.dng"), "cannot read", error_kind::read_failed},
        {path("linear.dng"), "2x2 Bayer", error_kind::unsupported_input},
        {path("six.dng"), "X-Trans", error_kind::unsupported_input},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.file);
        try {
            read_camera_raw(r.file, io_options(), 1, [](const camera_raw &) { return unity; });
            ADD_FAILURE() << "read without complaint";
        } catch (const failure &e) {
            EXPECT_EQ(e.kind, r.kind);
            EXPECT_NE(std::string(e.what()).find(r.message), std::string::npos) << e.what();
        }
    }
}

// ---- korvan-filter develop --------------------------------------------------

// sRGB transfer curve, linear 16-bit in, top = 255 or 65535 out.
uint16_t srgb_encode(uint16_t v, int top) {
    const double x = v / 65535.0;
    const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
    return uint16_t(lround(e * top));
}

// The module's slot-1 demosaic of the expected frame to "RGB6", as a 16-bit
// RGB picture; null picture when the module does not offer it.
bool direct_demosaic(const expected_frame &e, const color_params &params, image &out) {
    const transform_fn fn =
        module_host::get().select(korvan_slot_demosaic_hq, KORVAN_FOURCC_RGB6, e.fourcc, e.width, e.height).fn;
    if (fn == nullptr) return false;
    frame src;
    src.fourcc = e.fourcc;
    src.width = e.width;
    src.height = e.height;
    src.planes.emplace_back(size_t(e.width) * 2, e.height);
    for (int32_t y = 0; y < e.height; ++y)
        memcpy(src.planes[0].row(y), &e.samples[size_t(y) * size_t(e.width)], size_t(e.width) * 2);
    const frame dst = make_frame(KORVAN_FOURCC_RGB6, e.width, e.height);
    const img_buffer d = dst.descriptor(), s = src.descriptor();
    reinterpret_cast<demosaic_hq_fn>(fn)(&d, &s, &params);
    out = image(e.width, e.height, 3, 16);
    for (int32_t y = 0; y < e.height; ++y) {
        const uint16_t *bgra = reinterpret_cast<const uint16_t *>(dst.planes[0].row(y));
        for (int32_t x = 0; x < e.width; ++x)
            for (int c = 0; c < 3; ++c) out.pixel(x, y)[c] = bgra[4 * x + 2 - c];
    }
    return true;
}

color_params neutral_params() {
    color_params p{};
    p.saturation = 1;
    p.gain_r = p.gain_g = p.gain_b = 1;
    return p;
}

using program_develop = scratch_test;

TEST_F(program_develop, pictures_match_the_demosaic_called_directly) {
    // Tall enough for several stripes on several threads, so that the
    // stripe edges are checked against the whole-frame call.
    const raw_case shape = {"gbrg_tall", {1, 2, 0, 1}, 14, {{800, 800, 800, 800}}, 41, 203,
                            {{1, 3, 203, 40}}};
    const dng_picture p = make_picture(shape);
    const std::string dng = path("frame.dng");
    write_dng(dng, p);
    // The matrix and gains as the reader reports them (checked above
    // against the DNG).
    const camera_raw raw = read_camera_raw(dng, io_options(), 1, [](const camera_raw &) { return unity; });
    const gains3 as_shot = raw.as_shot_gains;
    color_params srgb = neutral_params();
    srgb.color_matrix_enabled = 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) srgb.color_matrix[i][j] = raw.camera_to_srgb[size_t(3 * i + j)];
    // Gains handed to the demosaic act on the camera channels before the
    // matrix: folded into the matrix columns.
    color_params balanced_srgb = srgb;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) balanced_srgb.color_matrix[i][j] *= as_shot[size_t(j)];
    color_params graded = srgb;
    graded.contrast = 0.5f;
    graded.brightness = -0.125f;
    graded.saturation = 0.25f;
    graded.hue = 0.125f;

    struct variant {
        const char *name;
        std::vector<std::string> options;
        gains3 mosaic_gains;  // applied to the samples before the demosaic
        color_params params;
        int depth;
        bool curve;
        const char *output = "out.png";
        // The demosaic interpolates sRGB-encoded samples; the matrix follows
        // in linear light (float arithmetic, so one step of tolerance).
        bool srgb_interpolation = false;
    };
    const variant variants[] = {
        {"defaults", {}, as_shot, srgb, 8, true},
        {"16-bit", {"--depth", "16", "--threads", "7"}, as_shot, srgb, 16, true},
        {"16-bit TIFF", {"--depth", "16"}, as_shot, srgb, 16, true, "out.tif"},
        {"balance in the demosaic", {"--wb-stage", "demosaic", "--depth", "16"}, unity, balanced_srgb,
         16, true},
        {"linear, no balance, no matrix", {"--linear", "--wb", "none", "--matrix", "none", "--depth", "16"},
         unity, neutral_params(), 16, false},
        {"own balance without matrix", {"--wb", "1.5,1,0.75", "--matrix", "none"}, {{1.5f, 1, 0.75f}},
         neutral_params(), 8, true},
        {"graded", {"--contrast", "0.5", "--brightness", "-0.125", "--saturation", "0.25", "--hue",
                    "0.125", "--depth", "16", "--threads", "3"}, as_shot, graded, 16, true},
        {"interpolated in sRGB", {"--interpolate", "srgb"}, as_shot, neutral_params(), 8, true,
         "out.png", true},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        expected_frame e = expect_frame(p, v.mosaic_gains);
        if (v.srgb_interpolation)
            for (uint16_t &sample : e.samples) sample = srgb_encode(sample, 65535);
        image linear;
        ASSERT_TRUE(direct_demosaic(e, v.params, linear))
            << "the module does not offer the high-quality demosaic";
        std::vector<std::string> args = {"develop"};
        args.insert(args.end(), v.options.begin(), v.options.end());
        const std::string out = path(v.output);
        args.insert(args.end(), {dng, "-o", out});
        const program_result r = run_filter(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const image got = read_picture(out, io_options());
        ASSERT_EQ(got.width, e.width);
        ASSERT_EQ(got.height, e.height);
        ASSERT_EQ(got.channels, 3);
        ASSERT_EQ(got.depth, v.depth);
        const int top = v.depth == 16 ? 65535 : 255;
        if (v.srgb_interpolation)
            for (size_t i = 0; i < linear.samples.size(); i += 3) {
                double decoded[3];
                for (int c = 0; c < 3; ++c) {
                    const double x = linear.samples[i + size_t(c)] / 65535.0;
                    decoded[c] = x <= 0.04045 ? x / 12.92 : pow((x + 0.055) / 1.055, 2.4);
                }
                for (int c = 0; c < 3; ++c) {
                    double t = 0;
                    for (int k = 0; k < 3; ++k) t += raw.camera_to_srgb[size_t(3 * c + k)] * decoded[k];
                    linear.samples[i + size_t(c)] = uint16_t(t <= 0 ? 0 : t >= 1 ? 65535 : lround(t * 65535));
                }
            }
        image want(e.width, e.height, 3, v.depth);
        for (size_t i = 0; i < want.samples.size(); ++i) {
            const uint16_t s = linear.samples[i];
            want.samples[i] = v.curve ? srgb_encode(s, top)
                                      : uint16_t((uint32_t(s) * uint32_t(top) + 32767u) / 65535u);
        }
        EXPECT_LE(max_sample_difference(got, want), v.srgb_interpolation ? 1 : 0);
    }
}

TEST_F(program_develop, pictures_are_turned_as_the_file_says) {
    dng_picture p = make_picture(raw_cases[0]);
    write_dng(path("upright.dng"), p);
    ASSERT_EQ(run_filter({"develop", path("upright.dng"), "-o", path("upright.png")}).exit_code, 0);
    const image upright = read_picture(path("upright.png"), io_options());
    const int32_t w = upright.width, h = upright.height;
    // TIFF orientations: where stored row r, column c is shown.
    struct turn {
        uint16_t orientation;
        bool swaps;  // width and height exchanged
        std::function<const uint16_t *(int32_t r, int32_t c)> source;  // shown (r, c) from stored
    };
    const turn turns[] = {
        {3, false, [&](int32_t r, int32_t c) { return upright.pixel(w - 1 - c, h - 1 - r); }},
        {6, true, [&](int32_t r, int32_t c) { return upright.pixel(r, h - 1 - c); }},
        {8, true, [&](int32_t r, int32_t c) { return upright.pixel(w - 1 - r, c); }},
    };
    for (const turn &t : turns) {
        SCOPED_TRACE("orientation " + std::to_string(t.orientation));
        p.orientation = t.orientation;
        write_dng(path("turned.dng"), p);
        ASSERT_EQ(run_filter({"develop", path("turned.dng"), "-o", path("turned.png")}).exit_code, 0);
        const image turned = read_picture(path("turned.png"), io_options());
        ASSERT_EQ(turned.width, t.swaps ? h : w);
        ASSERT_EQ(turned.height, t.swaps ? w : h);
        int mismatches = 0;
        for (int32_t r = 0; r < turned.height; ++r)
            for (int32_t c = 0; c < turned.width; ++c)
                for (int k = 0; k < 3; ++k)
                    mismatches += turned.pixel(c, r)[k] != t.source(r, c)[k];
        EXPECT_EQ(mismatches, 0);
    }
}

TEST_F(program_develop, refusals_leave_the_output_alone) {
    dng_picture linear = make_picture(raw_cases[0]);
    linear.linear = true;
    linear.samples.resize(linear.samples.size() * 3, 1000);
    write_dng(path("linear.dng"), linear);
    write_dng(path("bayer.dng"), make_picture(raw_cases[0]));
    {
        std::ofstream(path("notes.dng")) << "not a raw file\n";
        std::ofstream(path("keep.png")) << "previous contents";
    }
    const std::string keep = path("keep.png");
    struct refusal {
        std::vector<std::string> args;
        int exit_code;
        const char *message;
    };
    const refusal refusals[] = {
        {{"develop", path("linear.dng"), "-o", keep}, 1, "2x2 Bayer"},
        {{"develop", path("notes.dng"), "-o", keep}, 1, "cannot read"},
        {{"develop", path("bayer.dng"), "--wb", "1,2", "-o", keep}, 2, "--wb needs 3"},
        {{"develop", path("bayer.dng"), "--wb", "1,0,1", "-o", keep}, 2, "above 0"},
        {{"develop", path("bayer.dng"), "--matrix", "1,0,0", "-o", keep}, 2, "--matrix needs 9"},
        {{"develop", path("bayer.dng"), "--contrast", "3", "-o", keep}, 2, "--contrast"},
        {{"develop", path("bayer.dng"), "--depth", "12", "-o", keep}, 2, "--depth"},
        {{"develop", path("bayer.dng"), "--interpolate", "srgb", "--hue", "0.5", "-o", keep}, 2,
         "not with --interpolate srgb"},
        {{"develop", path("bayer.dng"), "-o", path("out.jpg")}, 2, ".png"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.args[1] + " " + r.args[2]);
        const program_result got = run_filter(r.args);
        EXPECT_EQ(got.exit_code, r.exit_code);
        EXPECT_NE(got.err.find(r.message), std::string::npos) << got.err;
        EXPECT_EQ(read_text(keep), "previous contents");
    }
    EXPECT_EQ(entries(), (std::vector<std::string>{"bayer.dng", "keep.png", "linear.dng", "notes.dng"}));

    // In a batch the refused files are reported and the others developed.
    const program_result batch =
        run_filter({"develop", path("bayer.dng"), path("linear.dng"), path("notes.dng"),
                    "--out-dir", path("out"), "--output-format", "tiff"});
    EXPECT_EQ(batch.exit_code, 1);
    EXPECT_NE(batch.err.find("linear.dng"), std::string::npos) << batch.err;
    EXPECT_NE(batch.err.find("notes.dng"), std::string::npos) << batch.err;
    EXPECT_TRUE(file_exists(path("out/bayer.tif")));
    EXPECT_FALSE(file_exists(path("out/linear.tif")));
    EXPECT_FALSE(file_exists(path("out/notes.tif")));
}

}  // namespace
}  // namespace korvan_cli_test
