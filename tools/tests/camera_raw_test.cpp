// Camera raw files developed by the program: DNGs written here with
// libtiff (the raw cases of the camera library's tests); the program's
// pictures are checked against a direct call of the module's high-quality
// demosaic on the samples the test itself derived from the DNG.
#include <gtest/gtest.h>

#include <lcms2.h>
#include <math.h>
#include <tiffio.h>

#include <exiv2/exiv2.hpp>

#include <algorithm>
#include <fstream>
#include <functional>

#include "camera/frames/frames.h"
#include "camera/pictures/picture_io.h"
#include "camera/raw/camera_raw.h"
#include "camera/raw/develop_pipeline.h"
#include "camera/raw/tests/raw_cases.h"
#include "korvan_img_filter.h"
#include "tools/cli_error.h"
#include "tools/cli_options.h"
#include "tools/module_host.h"
#include "tools/tests/test_support.h"

namespace korvan_cli_test {
namespace {

using namespace korvan_camera;
using namespace korvan_camera_test;
using namespace korvan_cli;

// ---- korvan-filter develop --------------------------------------------------

// sRGB transfer curve, linear 16-bit in, top = 255 or 65535 out.
uint16_t srgb_encode(uint16_t v, int top) {
    const double x = v / 65535.0;
    const double e = x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055;
    return uint16_t(lround(e * top));
}

double srgb_decode(uint16_t v) {
    const double e = v / 65535.0;
    return e <= 0.04045 ? e / 12.92 : pow((e + 0.055) / 1.055, 2.4);
}

// The module's slot-1 demosaic of the expected frame to "RGB6", as a 16-bit
// RGB picture; false when the module does not offer it.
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
            for (int c = 0; c < 3; ++c) set_pixel_sample(out, x, y, c, bgra[4 * x + 2 - c]);
    }
    return true;
}

// Two passes of the 3x3 median over the colour differences red - green and
// blue - green of a 16-bit RGB picture, edges replicated, each median found
// by sorting its nine values.
void median_colour_differences(image &rgb) {
    const int32_t w = rgb.width, h = rgb.height;
    for (int c : {0, 2}) {
        std::vector<int> d(size_t(w) * size_t(h));
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                d[size_t(y) * size_t(w) + size_t(x)] = int(pixel_of(rgb, x, y)[c]) - pixel_of(rgb, x, y)[1];
        for (int pass = 0; pass < 2; ++pass) {
            std::vector<int> next(d.size());
            for (int32_t y = 0; y < h; ++y)
                for (int32_t x = 0; x < w; ++x) {
                    std::vector<int> around;
                    for (int dy = -1; dy <= 1; ++dy)
                        for (int dx = -1; dx <= 1; ++dx) {
                            const int32_t yy = std::clamp(y + dy, 0, h - 1), xx = std::clamp(x + dx, 0, w - 1);
                            around.push_back(d[size_t(yy) * size_t(w) + size_t(xx)]);
                        }
                    std::sort(around.begin(), around.end());
                    next[size_t(y) * size_t(w) + size_t(x)] = around[4];
                }
            d = next;
        }
        for (int32_t y = 0; y < h; ++y)
            for (int32_t x = 0; x < w; ++x)
                set_pixel_sample(
                    rgb, x, y, c,
                    uint16_t(std::clamp(pixel_of(rgb, x, y)[1] + d[size_t(y) * size_t(w) + size_t(x)], 0, 65535)));
    }
}

// The colour controls on one linear pixel, worked out in luma and chroma:
// luma gains f about half of full scale and takes the brightness offset;
// the pair (Cb, Cr) turns by hue x pi and scales by saturation.
void apply_controls(double *rgb, double contrast, double brightness, double saturation, double hue) {
    const double f = contrast > 0 ? 1 + contrast : 1 + 0.5 * contrast;
    const double y = 0.299 * rgb[0] + 0.587 * rgb[1] + 0.114 * rgb[2];
    const double cb = (rgb[2] - y) / 1.772, cr = (rgb[0] - y) / 1.402;
    const double a = hue * M_PI;
    const double cb2 = saturation * (cos(a) * cb - sin(a) * cr);
    const double cr2 = saturation * (sin(a) * cb + cos(a) * cr);
    const double y2 = f * y + 0.5 * (1 - f) + brightness;
    rgb[0] = y2 + 1.402 * cr2;
    rgb[2] = y2 + 1.772 * cb2;
    rgb[1] = (y2 - 0.299 * rgb[0] - 0.114 * rgb[2]) / 0.587;
}

// What develop should make of picture p: the reader's frame from the DNG's
// own definitions, balanced by gains; sRGB-encoded, demosaiced by the
// module with neutral parameters, its colour differences median-filtered;
// then decoded, matrix, exposure and controls in double precision, as
// linear 16-bit values before the output curve.
struct develop_case {
    gains3 gains{{1, 1, 1}};
    bool matrix = true;
    double exposure = 0, contrast = 0, brightness = 0, saturation = 1, hue = 0;
    int depth = 8;
    bool curve = true;
    bool levels_then_gains = false;
};

// The output sample of a linear 16-bit value.
uint16_t output_sample(uint16_t linear16, int depth, bool curve) {
    const int top = depth == 16 ? 65535 : 255;
    return curve ? srgb_encode(linear16, top) : uint16_t((uint32_t(linear16) * uint32_t(top) + 32767u) / 65535u);
}

// How many samples of got lie outside the output samples of model's linear
// values one step either way: the program works in single precision, the
// model in double, and one linear step is many output steps in the darks
// of the sRGB curve.
size_t outside_one_linear_step(const image &got, const image &model, bool curve) {
    size_t outside = 0;
    for (size_t i = 0; i < got.sample_count(); ++i) {
        const uint16_t l = model.sample(i);
        const uint16_t lo = output_sample(l == 0 ? 0 : uint16_t(l - 1), got.depth, curve);
        const uint16_t hi = output_sample(l == 65535 ? 65535 : uint16_t(l + 1), got.depth, curve);
        if ((got.sample(i) < lo || got.sample(i) > hi) && outside++ < 5)
            ADD_FAILURE() << "sample " << i << " is " << got.sample(i) << ", not " << lo << ".." << hi;
    }
    return outside;
}

image model_develop(const dng_picture &p, const std::array<float, 9> &camera_to_srgb,
                    const develop_case &c) {
    expected_frame e = expect_frame(p, c.gains);
    if (c.levels_then_gains) {
        // Balanced after the levels, each step rounded to a whole sample.
        e = expect_frame(p, unity);
        for (size_t i = 0; i < e.samples.size(); ++i) {
            const int colour = colour_at(e.fourcc, int32_t(i / size_t(e.width)), int32_t(i % size_t(e.width)));
            const double n = e.samples[i] * double(c.gains[size_t(colour)]);
            e.samples[i] = uint16_t(n >= 65535 ? 65535 : floor(n + 0.5));
        }
    }
    for (uint16_t &sample : e.samples) sample = srgb_encode(sample, 65535);
    image rgb;
    EXPECT_TRUE(direct_demosaic(e, interpolation_params(), rgb)) << "the module offers no high-quality demosaic";
    median_colour_differences(rgb);
    image out(rgb.width, rgb.height, 3, 16);
    for (size_t i = 0; i < rgb.sample_count(); i += 3) {
        double cam[3], v[3];
        for (int k = 0; k < 3; ++k) cam[k] = srgb_decode(rgb.sample(i + size_t(k)));
        for (int k = 0; k < 3; ++k) {
            v[k] = cam[k];
            if (c.matrix)
                v[k] = camera_to_srgb[size_t(3 * k)] * cam[0] + camera_to_srgb[size_t(3 * k + 1)] * cam[1] +
                       camera_to_srgb[size_t(3 * k + 2)] * cam[2];
            v[k] *= exp2(c.exposure);
        }
        if (c.contrast != 0 || c.brightness != 0 || c.saturation != 1 || c.hue != 0)
            apply_controls(v, c.contrast, c.brightness, c.saturation, c.hue);
        for (int k = 0; k < 3; ++k) {
            out.set_sample(i + size_t(k), uint16_t(v[k] <= 0 ? 0 : v[k] >= 1 ? 65535 : lround(v[k] * 65535)));
        }
    }
    return out;
}

using program_develop = scratch_test;

// Tall enough for several chunks on several threads, so that the chunk
// edges are checked against the whole-frame model.
const raw_case tall_case = {"gbrg_tall", {1, 2, 0, 1}, 14, {{800, 800, 800, 800}}, 41, 203, {{1, 3, 203, 40}}};

// A picture with smooth colour areas and sharp edges (where the median has
// work to do) besides the noise of make_picture.
dng_picture scene_picture(const raw_case &c) {
    dng_picture p = make_picture(c);
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            if ((x / 7 + y / 9) % 3 == 0) continue;  // keep some noise
            const int colour = (y & 1) * 2 + (x & 1);
            const uint32_t level = ((x / 5) % 2 ? 3000u : 900u) + uint32_t(colour) * 700u + uint32_t(y) * 20u;
            p.samples[size_t(y) * size_t(p.width) + size_t(x)] = uint16_t(std::min(level, p.white + 10));
        }
    return p;
}

// The steps around the demosaic, with the module's (--demosaic hq), whose
// result the model takes from the module itself.
TEST_F(program_develop, pictures_match_a_model_of_each_step) {
    const dng_picture p = scene_picture(tall_case);
    const std::string dng = path("frame.dng");
    write_dng(dng, p);
    // The matrix and gains as the reader reports them (checked above
    // against the DNG).
    const camera_raw raw = read_camera_raw(dng, io_options(), 1, [](const camera_raw &) { return unity; });
    const gains3 as_shot = raw.metadata.as_shot_gains;
    // Grey world over the levels-only frame: samples below 98% of full scale.
    gains3 grey;
    {
        const expected_frame e = expect_frame(p, unity);
        double sum[3] = {0, 0, 0}, n[3] = {0, 0, 0};
        for (int32_t y = 0; y < e.height; ++y)
            for (int32_t x = 0; x < e.width; ++x) {
                const uint16_t v = e.samples[size_t(y) * size_t(e.width) + size_t(x)];
                if (v >= 64224) continue;
                sum[colour_at(e.fourcc, y, x)] += v;
                n[colour_at(e.fourcc, y, x)] += 1;
            }
        for (int k = 0; k < 3; ++k) grey[size_t(k)] = float((sum[1] / n[1]) / (sum[k] / n[k]));
        const float low = std::min({grey[0], grey[1], grey[2]});
        for (float &g : grey) g /= low;
    }
    struct variant {
        const char *name;
        std::vector<std::string> options;
        develop_case model;
        const char *output = "out.png";
    };
    develop_case plain;
    plain.gains = as_shot;
    develop_case wide = plain;
    wide.depth = 16;
    develop_case graded = wide;
    graded.exposure = -0.5;
    graded.contrast = 0.5;
    graded.brightness = -0.125;
    graded.saturation = 0.25;
    graded.hue = 0.125;
    develop_case bare;
    bare.matrix = false;
    bare.depth = 16;
    bare.curve = false;
    develop_case own = plain;
    own.gains = {{1.5f, 1, 0.75f}};
    own.matrix = false;
    develop_case automatic = wide;
    automatic.gains = grey;
    automatic.levels_then_gains = true;
    const variant variants[] = {
        {"defaults", {}, plain},
        {"16-bit TIFF on 7 threads", {"--depth", "16", "--threads", "7"}, wide, "out.tif"},
        {"exposure and every control",
         {"--exposure", "-0.5", "--contrast", "0.5", "--brightness", "-0.125", "--saturation", "0.25", "--hue",
          "0.125", "--depth", "16", "--threads", "3"},
         graded, "out.tif"},
        {"linear, no balance, no matrix", {"--linear", "--wb", "none", "--matrix", "none", "--depth", "16"}, bare},
        {"own balance without matrix", {"--wb", "1.5,1,0.75", "--matrix", "none"}, own},
        {"automatic balance", {"--wb", "auto", "--depth", "16"}, automatic},
    };
    for (const variant &v : variants) {
        SCOPED_TRACE(v.name);
        const image want = model_develop(p, raw.metadata.camera_to_srgb, v.model);
        std::vector<std::string> args = {"develop", "--demosaic", "hq"};
        args.insert(args.end(), v.options.begin(), v.options.end());
        const std::string out = path(v.output);
        args.insert(args.end(), {dng, "-o", out});
        const program_result r = run_filter(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const image got = read_picture(out, io_options());
        ASSERT_EQ(got.width, want.width);
        ASSERT_EQ(got.height, want.height);
        ASSERT_EQ(got.channels, 3);
        ASSERT_EQ(got.depth, v.model.depth);
        EXPECT_EQ(outside_one_linear_step(got, want, v.model.curve), 0u);
    }
}

TEST_F(program_develop, camera_stack_pipeline_is_the_demosaic_called_directly) {
    const dng_picture p = make_picture(tall_case);
    const std::string dng = path("frame.dng");
    write_dng(dng, p);
    const camera_raw raw = read_camera_raw(dng, io_options(), 1, [](const camera_raw &) { return unity; });
    const gains3 as_shot = raw.metadata.as_shot_gains;
    color_params srgb = korvan_host::neutral_color_params();
    srgb.color_matrix_enabled = 1;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) srgb.color_matrix[i][j] = raw.metadata.camera_to_srgb[size_t(3 * i + j)];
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
    // Exposure is a gain after the matrix: the demosaic's own gains.
    graded.gain_r = graded.gain_g = graded.gain_b = 2;

    struct variant {
        const char *name;
        std::vector<std::string> options;
        gains3 mosaic_gains;  // applied to the samples before the demosaic
        color_params params;
        int depth;
        bool curve;
    };
    const variant variants[] = {
        {"defaults", {}, as_shot, srgb, 8, true},
        {"16-bit on 7 threads", {"--depth", "16", "--threads", "7"}, as_shot, srgb, 16, true},
        {"balance in the demosaic", {"--wb-stage", "demosaic", "--depth", "16"}, unity, balanced_srgb, 16, true},
        {"linear, no balance, no matrix", {"--linear", "--wb", "none", "--matrix", "none", "--depth", "16"},
         unity, korvan_host::neutral_color_params(), 16, false},
        {"exposure and controls", {"--exposure", "1", "--contrast", "0.5", "--brightness", "-0.125",
                                   "--saturation", "0.25", "--hue", "0.125", "--depth", "16", "--threads", "3"},
         as_shot, graded, 16, true},
    };
    for (const bool old_name : {false, true})
        for (const variant &v : variants) {
            SCOPED_TRACE(std::string(v.name) + (old_name ? ", --interpolate linear" : ""));
            const expected_frame e = expect_frame(p, v.mosaic_gains);
            image linear;
            ASSERT_TRUE(direct_demosaic(e, v.params, linear));
            std::vector<std::string> args = {"develop"};
            if (old_name)
                args.insert(args.end(), {"--interpolate", "linear"});
            else
                args.insert(args.end(), {"--pipeline", "camera-stack"});
            args.insert(args.end(), v.options.begin(), v.options.end());
            args.insert(args.end(), {dng, "-o", path("out.png")});
            const program_result r = run_filter(args);
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const image got = read_picture(path("out.png"), io_options());
            const int top = v.depth == 16 ? 65535 : 255;
            image want(e.width, e.height, 3, v.depth);
            for (size_t i = 0; i < want.sample_count(); ++i) {
                const uint16_t s = linear.sample(i);
                want.set_sample(i, v.curve ? srgb_encode(s, top)
                                           : uint16_t((uint32_t(s) * uint32_t(top) + 32767u) / 65535u));
            }
            EXPECT_EQ(max_sample_difference(got, want), 0);
        }
}

// Linear 16-bit output without matrix or balance: the demosaic's own
// values, so that the direction of each control is seen unmixed.
struct channel_means {
    double r = 0, g = 0, b = 0, spread = 0, chroma = 0;
};
channel_means measure(const image &img) {
    channel_means m;
    const size_t n = img.sample_count() / 3;
    double y2 = 0;
    for (size_t i = 0; i < img.sample_count(); i += 3) {
        const double r = img.sample(i), g = img.sample(i + 1), b = img.sample(i + 2);
        m.r += r / double(n), m.g += g / double(n), m.b += b / double(n);
        const double y = 0.299 * r + 0.587 * g + 0.114 * b;
        y2 += y * y / double(n);
        m.chroma += (fabs(r - y) + fabs(b - y)) / double(n);
    }
    const double y = 0.299 * m.r + 0.587 * m.g + 0.114 * m.b;
    m.spread = sqrt(std::max(0.0, y2 - y * y));
    return m;
}

TEST_F(program_develop, controls_are_neutral_at_rest_and_move_the_way_they_say) {
    const dng_picture p = scene_picture(tall_case);
    write_dng(path("frame.dng"), p);
    const std::vector<std::string> base = {"develop", "--linear", "--depth", "16", "--matrix", "none",
                                           path("frame.dng")};
    auto develop = [&](std::vector<std::string> extra, const std::string &name) {
        std::vector<std::string> args = base;
        if (std::find(extra.begin(), extra.end(), "--wb") == extra.end()) args.insert(args.end(), {"--wb", "none"});
        args.insert(args.end(), extra.begin(), extra.end());
        args.insert(args.end(), {"-o", path(name)});
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_picture(path(name), io_options());
    };
    const image plain = develop({}, "plain.png");
    // Neutral values of every control change nothing, byte for byte.
    const image rest = develop({"--exposure", "0", "--contrast", "0", "--brightness", "0", "--saturation",
                                "1", "--hue", "0", "--highlights", "clip"},
                               "rest.png");
    EXPECT_EQ(samples_of(rest), samples_of(plain));

    // +1 EV doubles linear values below clipping.
    const image lifted = develop({"--exposure", "1"}, "lifted.png");
    size_t doubled = 0;
    for (size_t i = 0; i < plain.sample_count(); ++i) {
        if (plain.sample(i) >= 32000) continue;
        EXPECT_NEAR(lifted.sample(i), 2 * plain.sample(i), 2) << "sample " << i;
        ++doubled;
    }
    EXPECT_GT(doubled, plain.sample_count() / 2);

    const channel_means m0 = measure(plain);
    struct direction {
        std::vector<std::string> options;
        std::function<bool(const channel_means &)> moved;
        const char *what;
    };
    const direction directions[] = {
        {{"--exposure", "-1"}, [&](const channel_means &m) { return m.g < 0.6 * m0.g; }, "darker"},
        {{"--brightness", "0.1"}, [&](const channel_means &m) { return m.g > m0.g + 5000; }, "brighter"},
        {{"--contrast", "1"}, [&](const channel_means &m) { return m.spread > 1.4 * m0.spread; }, "more spread"},
        {{"--contrast", "-1"}, [&](const channel_means &m) { return m.spread < 0.75 * m0.spread; }, "less spread"},
        {{"--saturation", "0"}, [&](const channel_means &m) { return m.chroma < 2; }, "grey"},
        {{"--saturation", "2"}, [&](const channel_means &m) { return m.chroma > 1.5 * m0.chroma; }, "more colour"},
        {{"--hue", "1"},
         [&](const channel_means &m) { return (m.r - m.g) * (m0.r - m0.g) < 0; }, "red and cyan exchanged"},
        // Green moves a little: the demosaic estimates it at red sites from
        // the red samples and the colour difference around them.
        {{"--wb", "2,1,1"}, [&](const channel_means &m) { return m.r > 1.5 * m0.r && fabs(m.g - m0.g) < 120; },
         "redder"},
    };
    for (const direction &d : directions) {
        SCOPED_TRACE(d.options[0] + " " + d.options[1]);
        EXPECT_TRUE(d.moved(measure(develop(d.options, "moved.png")))) << d.what;
    }
}

TEST_F(program_develop, highlights_clip_neutral_or_blend_from_the_unclipped_colours) {
    // A frame whose left half is clipped in every colour and whose right
    // half has green clipped only; gains 2, 1, 1.6 as shot.
    dng_picture p = make_picture(raw_cases[0]);
    const int colours[2][2] = {{0, 1}, {1, 2}};
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const int c = colours[y & 1][x & 1];
            const uint32_t level = x < p.width / 2 ? p.white : c == 1 ? p.white : 3 * p.white / 4;
            p.samples[size_t(y) * size_t(p.width) + size_t(x)] = uint16_t(level);
        }
    write_dng(path("bright.dng"), p);
    const std::vector<std::string> base = {"develop", "--depth", "16", "--exposure", "-1", path("bright.dng")};
    auto develop = [&](const char *mode) {
        std::vector<std::string> args = base;
        args.insert(args.end(), {"--highlights", mode, "-o", path(std::string(mode) + ".png")});
        const program_result r = run_filter(args);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        return read_picture(path(std::string(mode) + ".png"), io_options());
    };
    const image clip = develop("clip"), blend = develop("blend");
    const int32_t y = clip.height / 2;
    // Fully clipped: grey in both; clip puts it at -1 EV of white, blend
    // at the mean of the colours' own clipping levels (2, 1, 1.6 x white).
    for (const image *img : {&clip, &blend}) {
        const auto px = pixel_of(*img, 2, y);
        EXPECT_NEAR(px[0], px[1], 2);
        EXPECT_NEAR(px[2], px[1], 2);
    }
    EXPECT_NEAR(pixel_of(clip, 2, y)[1], srgb_encode(32768, 65535), 64);
    EXPECT_NEAR(pixel_of(blend, 2, y)[1], srgb_encode(uint16_t(65535 * 4.6 / 3 / 2), 65535), 64);
    // Partly clipped: clip keeps white-level colours (red 1.5, blue 1.2 x
    // white, clipped to white: a neutral pixel); blend keeps their
    // brightness, above what clip gives, and stays near neutral.
    const auto c = pixel_of(clip, clip.width - 3, y), b = pixel_of(blend, blend.width - 3, y);
    EXPECT_NEAR(c[0], c[1], 2);
    EXPECT_NEAR(c[2], c[1], 2);
    EXPECT_GT(b[1], c[1] + 1000);
    EXPECT_LT(std::max({b[0], b[1], b[2]}) - std::min({b[0], b[1], b[2]}), 3000);
}

TEST_F(program_develop, half_size_and_crop) {
    const dng_picture p = scene_picture(tall_case);
    write_dng(path("frame.dng"), p);
    const camera_raw raw = read_camera_raw(path("frame.dng"), io_options(), 1, [](const camera_raw &) { return unity; });
    // --half: red, the mean of the two greens and blue of each quad of the
    // balanced frame, then the matrix in linear light and the curve.
    ASSERT_EQ(run_filter({"develop", "--half", "--depth", "16", path("frame.dng"), "-o", path("half.png")}).exit_code, 0);
    const image half = read_picture(path("half.png"), io_options());
    const expected_frame e = expect_frame(p, raw.metadata.as_shot_gains);
    ASSERT_EQ(half.width, e.width / 2);
    ASSERT_EQ(half.height, e.height / 2);
    image want(half.width, half.height, 3, 16);
    for (int32_t y = 0; y < half.height; ++y)
        for (int32_t x = 0; x < half.width; ++x) {
            double cam[3] = {0, 0, 0};
            for (int dy = 0; dy < 2; ++dy)
                for (int dx = 0; dx < 2; ++dx) {
                    const int c = colour_at(e.fourcc, dy, dx);
                    cam[c] += e.samples[size_t(2 * y + dy) * size_t(e.width) + size_t(2 * x + dx)] /
                              (c == 1 ? 2 * 65535.0 : 65535.0);
                }
            for (int k = 0; k < 3; ++k) {
                double v = 0;
                for (int j = 0; j < 3; ++j) v += raw.metadata.camera_to_srgb[size_t(3 * k + j)] * cam[j];
                set_pixel_sample(want, x, y, k, uint16_t(v <= 0 ? 0 : v >= 1 ? 65535 : lround(v * 65535)));
            }
        }
    EXPECT_EQ(outside_one_linear_step(half, want, true), 0u);

    // --crop cuts the developed picture, after it is turned.
    dng_picture turned = p;
    turned.orientation = 6;
    write_dng(path("turned.dng"), turned);
    ASSERT_EQ(run_filter({"develop", path("turned.dng"), "-o", path("whole.png")}).exit_code, 0);
    const program_result r =
        run_filter({"develop", "--crop", "30,3,20,31", path("turned.dng"), "-o", path("crop.png")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const image whole = read_picture(path("whole.png"), io_options()), crop = read_picture(path("crop.png"), io_options());
    ASSERT_EQ(crop.width, 20);
    ASSERT_EQ(crop.height, 31);
    for (int32_t y = 0; y < 31; ++y)
        for (int32_t x = 0; x < 20; ++x)
            for (int k = 0; k < 3; ++k) ASSERT_EQ(pixel_of(crop, x, y)[k], pixel_of(whole, 30 + x, 3 + y)[k]);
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
        std::function<std::array<uint16_t, 4>(int32_t r, int32_t c)> source;  // shown (r, c) from stored
    };
    const turn turns[] = {
        {3, false, [&](int32_t r, int32_t c) { return pixel_of(upright, w - 1 - c, h - 1 - r); }},
        {6, true, [&](int32_t r, int32_t c) { return pixel_of(upright, r, h - 1 - c); }},
        {8, true, [&](int32_t r, int32_t c) { return pixel_of(upright, w - 1 - r, c); }},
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
                    mismatches += pixel_of(turned, c, r)[k] != t.source(r, c)[k];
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
    const std::string bayer = path("bayer.dng");
    const refusal refusals[] = {
        {{"develop", path("linear.dng"), "-o", keep}, 1, "2x2 Bayer"},
        {{"develop", path("notes.dng"), "-o", keep}, 1, "cannot read"},
        {{"develop", bayer, "--wb", "1,2", "-o", keep}, 2, "--wb needs 3"},
        {{"develop", bayer, "--wb", "daylite", "-o", keep}, 2, "camera, daylight, auto, none or three gains"},
        {{"develop", bayer, "--wb", "1,0,1", "-o", keep}, 2, "--wb gains must be from 0.0625 to 16"},
        {{"develop", bayer, "--wb", "1,1e-50,1", "-o", keep}, 2, "three gains R,G,B from 0.0625 to 16"},
        {{"develop", bayer, "--matrix", "1,0,0", "-o", keep}, 2, "--matrix needs 9"},
        {{"develop", bayer, "--matrix", "srgb", "-o", keep}, 2, "camera, none or nine numbers"},
        {{"develop", bayer, "--matrix", "1,0,0,0,1,0,0,0,99", "-o", keep}, 2, "from -16 to 16"},
        {{"develop", bayer, "--exposure", "9", "-o", keep}, 2, "--exposure must be from -8 to 8 EV"},
        {{"develop", bayer, "--exposure", "+1EV", "-o", keep}, 2, "--exposure (EV) must be a number"},
        {{"develop", bayer, "--contrast", "3", "-o", keep}, 2, "--contrast must be from -2 to 2"},
        {{"develop", bayer, "--saturation", "nan", "-o", keep}, 2, "--saturation"},
        {{"develop", bayer, "--hue", "1.5", "-o", keep}, 2, "--hue must be from -1 to 1 half-turns"},
        {{"develop", bayer, "--highlights", "recover", "-o", keep}, 2, "clip, blend, rebuild"},
        {{"develop", bayer, "--depth", "12", "-o", keep}, 2, "--depth"},
        {{"develop", bayer, "--crop", "0,0,10", "-o", keep}, 2, "X,Y,WIDTH,HEIGHT"},
        {{"develop", bayer, "--crop", "0,0,0,5", "-o", keep}, 2, "--crop width must be an integer from 1"},
        {{"develop", bayer, "--crop", "20,0,20,5", "-o", keep}, 2, "reaches outside the 32x24 picture"},
        {{"develop", bayer, "--pipeline", "fast", "-o", keep}, 2, "picture, camera-stack"},
        {{"develop", bayer, "--pipeline", "camera-stack", "--highlights", "blend", "-o", keep}, 2,
         "needs --pipeline picture"},
        {{"develop", bayer, "--pipeline", "camera-stack", "--half", "-o", keep}, 2, "--half"},
        {{"develop", bayer, "--wb-stage", "demosaic", "-o", keep}, 2, "needs --pipeline camera-stack"},
        {{"develop", bayer, "-o", path("out.bmp")}, 2, ".png"},
    };
    for (const refusal &r : refusals) {
        SCOPED_TRACE(r.args[2] + " " + r.args[3]);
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

TEST_F(program_develop, batches_time_each_file_skip_what_exists_and_write_a_summary) {
    write_dng(path("a.dng"), make_picture(raw_cases[0]));
    write_dng(path("b.dng"), make_picture(raw_cases[1]));
    {
        std::ofstream(path("c.dng")) << "not a raw file\n";
    }
    const std::vector<std::string> batch = {"develop", path("a.dng"), path("b.dng"), path("c.dng"),
                                            "--out-dir", path("out")};
    auto with = [&](std::vector<std::string> extra) {
        std::vector<std::string> args = batch;
        args.insert(args.end(), extra.begin(), extra.end());
        return run_filter(args);
    };
    const program_result first = with({"--json", path("first.json")});
    EXPECT_EQ(first.exit_code, 1);
    EXPECT_NE(first.err.find("[1/3] " + path("a.dng") + ": "), std::string::npos) << first.err;
    EXPECT_NE(first.err.find(" s in all"), std::string::npos) << first.err;
    const std::string summary = read_text(path("first.json"));
    for (const std::string &part :
         {std::string("\"input\": \"") + path("a.dng") + "\", \"output\": \"" + path("out/a.png") +
              "\", \"status\": \"written\", \"seconds\": ",
          std::string("\"status\": \"failed\""), std::string("\"error\": \"cannot read"),
          std::string("\"written\": 2,"), std::string("\"skipped\": 0,"), std::string("\"failed\": 1,")})
        EXPECT_NE(summary.find(part), std::string::npos) << part << " not in " << summary;

    // Again with --skip-existing: the two pictures are left as they are;
    // --quiet leaves only the error, --json - puts the summary on standard
    // output alone.
    const std::string before = read_text(path("out/a.png"));
    const program_result again = with({"--skip-existing", "--quiet", "--json", "-"});
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_EQ(read_text(path("out/a.png")), before);
    EXPECT_EQ(again.out.find("wrote"), std::string::npos) << again.out;
    EXPECT_NE(again.out.find("\"skipped\": 2,"), std::string::npos) << again.out;
    EXPECT_NE(again.err.find("c.dng"), std::string::npos) << again.err;
    EXPECT_EQ(again.err.find("[1/3]"), std::string::npos) << again.err;
}

// The chunk types of a PNG file, in order.
std::vector<std::string> png_chunks(const std::string &bytes) {
    std::vector<std::string> types;
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = uint32_t(uint8_t(bytes[at])) << 24 | uint32_t(uint8_t(bytes[at + 1])) << 16 |
                                uint32_t(uint8_t(bytes[at + 2])) << 8 | uint8_t(bytes[at + 3]);
        types.push_back(bytes.substr(at + 4, 4));
        at += 12 + size_t(length);
    }
    return types;
}

// Whether an ICC profile's red curve is a straight line (linear light)
// rather than the sRGB curve, as Little CMS reads it.
bool profile_is_linear(const std::vector<uint8_t> &icc) {
    cmsHPROFILE p = cmsOpenProfileFromMem(icc.data(), cmsUInt32Number(icc.size()));
    EXPECT_NE(p, nullptr);
    if (p == nullptr) return false;
    const cmsToneCurve *red = static_cast<const cmsToneCurve *>(cmsReadTag(p, cmsSigRedTRCTag));
    const bool linear = red != nullptr && cmsIsToneCurveLinear(red);
    EXPECT_TRUE(red != nullptr && fabsf(cmsEvalToneCurveFloat(red, 0.5f) - (linear ? 0.5f : 0.214f)) < 0.01f);
    cmsCloseProfile(p);
    return linear;
}

TEST_F(program_develop, outputs_record_sRGB_and_the_camera_metadata) {
    dng_picture p = make_picture(raw_cases[0]);
    p.orientation = 6;  // turned clockwise: the output is upright, orientation 1
    p.date = "2024:05:06 07:08:09";
    write_dng(path("shot.dng"), p);
    struct output {
        const char *name;
        std::vector<std::string> options;
        bool linear;
    };
    const output outputs[] = {{"srgb.png", {}, false},       {"linear.png", {"--linear"}, true},
                              {"srgb.tif", {}, false},       {"linear.tif", {"--linear", "--depth", "16"}, true},
                              {"srgb.jpg", {}, false},       {"linear.jpg", {"--linear"}, true}};
    for (const output &o : outputs) {
        SCOPED_TRACE(o.name);
        std::vector<std::string> args = {"develop", path("shot.dng"), "-o", path(o.name)};
        args.insert(args.end(), o.options.begin(), o.options.end());
        const program_result r = run_filter(args);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const std::string name = o.name;
        if (name.substr(name.size() - 4) == ".tif") {
            // Written by libtiff, read back with it.
            TIFF *tif = TIFFOpen(path(o.name).c_str(), "r");
            ASSERT_NE(tif, nullptr);
            char *make = nullptr, *model = nullptr, *date = nullptr;
            uint16_t orientation = 0;
            uint32_t icc_size = 0;
            void *icc = nullptr;
            EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_MAKE, &make) && std::string(make) == "Korvan Test");
            EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_MODEL, &model) && std::string(model) == "Written Frame");
            EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_DATETIME, &date) && std::string(date) == p.date);
            EXPECT_TRUE(TIFFGetField(tif, TIFFTAG_ORIENTATION, &orientation) && orientation == 1);
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_ICCPROFILE, &icc_size, &icc));
            const uint8_t *bytes = static_cast<const uint8_t *>(icc);
            EXPECT_EQ(profile_is_linear(std::vector<uint8_t>(bytes, bytes + icc_size)), o.linear);
            // The Exif directory it links to holds the date taken.
            uint64_t exif = 0;
            ASSERT_TRUE(TIFFGetField(tif, TIFFTAG_EXIFIFD, &exif));
            ASSERT_TRUE(TIFFReadEXIFDirectory(tif, exif));
            char *taken = nullptr;
            EXPECT_TRUE(TIFFGetField(tif, EXIFTAG_DATETIMEORIGINAL, &taken) && std::string(taken) == p.date);
            TIFFClose(tif);
            continue;
        }
        // Written by Exiv2, read back with it.
        std::unique_ptr<Exiv2::Image> img = Exiv2::ImageFactory::open(path(o.name));
        ASSERT_NE(img.get(), nullptr);
        img->readMetadata();
        Exiv2::ExifData &exif = img->exifData();
        EXPECT_EQ(exif["Exif.Image.Make"].toString(), "Korvan Test");
        EXPECT_EQ(exif["Exif.Image.Model"].toString(), "Written Frame");
        EXPECT_EQ(exif["Exif.Image.Orientation"].toLong(), 1);
        EXPECT_EQ(exif["Exif.Photo.DateTimeOriginal"].toString(), p.date);
        const std::string file = read_text(path(o.name));
        const std::vector<std::string> chunks = png_chunks(file);
        if (name.substr(name.size() - 4) == ".png") {  // Exif as PNG's own chunk, before the pixels
            const auto exif_chunk = std::find(chunks.begin(), chunks.end(), "eXIf");
            EXPECT_TRUE(exif_chunk != chunks.end() && exif_chunk < std::find(chunks.begin(), chunks.end(), "IDAT"));
            EXPECT_EQ(std::find(chunks.begin(), chunks.end(), "zTXt"), chunks.end());
        }
        if (name.substr(name.size() - 4) == ".png" && !o.linear) {
            EXPECT_NE(std::find(chunks.begin(), chunks.end(), "sRGB"), chunks.end());
            continue;
        }
        ASSERT_TRUE(img->iccProfileDefined());
        const Exiv2::DataBuf &icc = *img->iccProfile();
        EXPECT_EQ(profile_is_linear(std::vector<uint8_t>(icc.pData_, icc.pData_ + icc.size_)), o.linear);
    }
    // A date past Exif's four-digit years is left out, not written longer
    // than its field.
    p.date = "99999:99:99 99:99:99";
    write_dng(path("far.dng"), p);
    for (const char *name : {"far.png", "far.tif"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(run_filter({"develop", path("far.dng"), "-o", path(name)}).exit_code, 0);
        std::unique_ptr<Exiv2::Image> img = Exiv2::ImageFactory::open(path(name));
        img->readMetadata();
        EXPECT_EQ(img->exifData().findKey(Exiv2::ExifKey("Exif.Image.DateTime")), img->exifData().end());
        EXPECT_EQ(img->exifData()["Exif.Image.Model"].toString(), "Written Frame");
    }
    // JPEG quality: fewer bytes at a lower one; 16-bit samples are refused
    // before the file is read.
    ASSERT_EQ(run_filter({"develop", path("shot.dng"), "--quality", "30", "-o", path("low.jpg")}).exit_code, 0);
    EXPECT_LT(read_text(path("low.jpg")).size(), read_text(path("srgb.jpg")).size());
    const program_result deep = run_filter({"develop", path("shot.dng"), "--depth", "16", "-o", path("deep.jpg")});
    EXPECT_EQ(deep.exit_code, 2);
    EXPECT_NE(deep.err.find("JPEG holds 8-bit samples"), std::string::npos) << deep.err;
    EXPECT_FALSE(file_exists(path("deep.jpg")));
    const program_result bad = run_filter({"develop", path("shot.dng"), "--quality", "0", "-o", path("bad.jpg")});
    EXPECT_EQ(bad.exit_code, 2);
    EXPECT_NE(bad.err.find("--quality must be an integer from 1 to 100"), std::string::npos) << bad.err;
}

}  // namespace
}  // namespace korvan_cli_test
