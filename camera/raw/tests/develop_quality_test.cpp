// What the picture stages of develop are for, on DNGs of a known scene:
// noise reduction improves a noisy picture at every noise level and
// changes nothing at strength 0; rebuilt highlights come nearer the scene
// than clipped or blended ones; the picture is the same on any number of
// threads.
#include <gtest/gtest.h>

#include <math.h>

#include <string>
#include <vector>

#include "camera/pictures/tests/support.h"
#include "camera/raw/develop.h"
#include "camera/raw/tests/dng_writer.h"
#include "camera/frames/tests/test_module.h"
#include "host/korvan_host.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;


constexpr int32_t scene_width = 160, scene_height = 120;

// The scene in white-balanced camera colour, linear, 1 = the white level
// of green: soft shading, edges, a fine pattern, and (bright) a greenish
// glow in which green passes its white level while red and blue do not.
std::array<double, 3> scene(int32_t x, int32_t y, bool bright) {
    const double shade = 0.3 + 0.2 * sin(x * 0.07) * cos(y * 0.05) + ((x / 20 + y / 15) % 2 ? 0.1 : 0.0);
    std::array<double, 3> c{{shade * 1.1, shade, shade * 0.8}};
    if (bright) {
        const double glow = 1.4 * exp(-((x - 100) * (x - 100) + (y - 60) * (y - 60)) / (2.0 * 18 * 18));
        c = {{c[0] + 0.7 * glow, c[1] + glow, c[2] + 0.55 * glow}};
    }
    return c;
}

// A 14-bit RGGB DNG of the scene with as-shot gains 2, 1, 1.6, its samples
// scaled by `scale` (values past white clip) and, when noise > 0, shot noise
// of that many electrons per full scale plus read noise, seeded.
dng_picture scene_dng(bool bright, double scale, double electrons) {
    dng_picture p;
    p.width = scene_width;
    p.height = scene_height;
    p.cfa = {0, 1, 1, 2};
    p.bits = 14;
    p.black = {{512, 512, 512, 512}};
    p.white = 16383;
    p.as_shot_neutral = {{0.5f, 1.0f, 0.625f}};
    const double gains[3] = {2, 1, 1.6};
    uint64_t state = 12345;
    auto gaussian = [&] {
        // Sum of twelve uniforms less six: near enough a unit normal.
        double s = 0;
        for (int k = 0; k < 12; ++k) {
            state = state * 6364136223846793005ull + 1442695040888963407ull;
            s += double(state >> 11) / double(1ull << 53);
        }
        return s - 6;
    };
    for (int32_t y = 0; y < p.height; ++y)
        for (int32_t x = 0; x < p.width; ++x) {
            const int colour = (y & 1) + (x & 1);  // RGGB: 0 red, 1 green, 2 blue
            double v = scene(x, y, bright)[size_t(colour)] / gains[colour] * scale;
            if (electrons > 0) {
                const double e = v * electrons;
                v = (e + gaussian() * sqrt(e + 25)) / electrons;  // shot noise and 5 electrons of read noise
            }
            const double raw = 512 + v * (16383 - 512);
            p.samples.push_back(uint16_t(raw < 0 ? 0 : raw > 16383 ? 16383 : lround(raw)));
        }
    return p;
}

image developed(const std::string &path, develop_options o) {
    o.threads = 3;
    const result<image> r = develop(path, o, test_module(), io_options());
    EXPECT_TRUE(r) << (r ? "" : r.error().message());
    return r ? r.value() : image();
}

// PSNR of a against b over the pixels inside (or, inside = false, all).
double psnr(const image &a, const image &b, const std::vector<bool> *inside = nullptr) {
    double squares = 0;
    size_t n = 0;
    for (size_t i = 0; i < a.sample_count(); ++i) {
        if (inside && !(*inside)[i / 3]) continue;
        const double d = double(a.sample(i)) - double(b.sample(i));
        squares += d * d;
        ++n;
    }
    const double top = a.depth == 16 ? 65535 : 255;
    return 10 * log10(top * top * double(n) / squares);
}

using develop_quality = scratch_test;

TEST_F(develop_quality, noise_reduction_improves_noisy_pictures_and_strength_0_changes_nothing) {
    write_dng(path("clean.dng"), scene_dng(false, 1, 0));
    const image clean = developed(path("clean.dng"), develop_options());
    // From a dim sensor to a bright one; the strength each wants.
    const struct {
        double electrons;
        int denoise;
    } levels[] = {{400, 25}, {2000, 16}, {10000, 8}};
    for (const auto &level : levels) {
        SCOPED_TRACE(testing::Message() << level.electrons << " electrons");
        write_dng(path("noisy.dng"), scene_dng(false, 1, level.electrons));
        develop_options o;
        const image plain = developed(path("noisy.dng"), o);
        o.denoise = 0;
        o.sharpen = 0;
        EXPECT_EQ(samples_of(developed(path("noisy.dng"), o)), samples_of(plain));
        o.denoise = level.denoise;
        const double before = psnr(plain, clean), after = psnr(developed(path("noisy.dng"), o), clean);
        EXPECT_GT(after, before + 0.3) << "without " << before << " dB, with " << after << " dB";
    }
}

TEST_F(develop_quality, rebuilt_highlights_come_nearest_the_scene) {
    // The same scene twice: with green clipped in the bright region, and
    // scaled down so that nothing clips (its truth, at the same exposure).
    write_dng(path("clipped.dng"), scene_dng(true, 1, 0));
    write_dng(path("whole.dng"), scene_dng(true, 0.5, 0));
    develop_options o;
    o.depth = 16;
    o.exposure = -1;
    o.linear = true;
    o.matrix = colour_source::none;
    develop_options whole_options = o;
    whole_options.exposure = 0;  // already half as bright
    const image truth = developed(path("whole.dng"), whole_options);
    std::vector<bool> clipped(size_t(scene_width) * size_t(scene_height));
    for (int32_t y = 0; y < scene_height; ++y)
        for (int32_t x = 0; x < scene_width; ++x)
            clipped[size_t(y) * size_t(scene_width) + size_t(x)] = scene(x, y, true)[1] >= 1;
    double score[3];
    for (highlight_mode mode : {highlight_mode::clip, highlight_mode::blend, highlight_mode::rebuild}) {
        o.highlights = mode;
        score[int(mode)] = psnr(developed(path("clipped.dng"), o), truth, &clipped);
    }
    EXPECT_GT(score[2], score[0] + 3) << "clip " << score[0] << " dB, rebuild " << score[2] << " dB";
    EXPECT_GT(score[2], score[1] + 3) << "blend " << score[1] << " dB, rebuild " << score[2] << " dB";
}

TEST_F(develop_quality, every_stage_gives_the_same_picture_on_any_number_of_threads) {
    write_dng(path("noisy.dng"), scene_dng(true, 1, 2000));
    develop_options o;
    o.highlights = highlight_mode::rebuild;
    o.denoise = 12;
    o.sharpen = 5;
    std::vector<uint16_t> first;
    for (unsigned threads : {1u, 4u, 13u}) {
        o.threads = threads;
        const result<image> r = develop(path("noisy.dng"), o, test_module(), io_options());
        ASSERT_TRUE(r);
        if (first.empty())
            first = samples_of(r.value());
        else
            EXPECT_EQ(samples_of(r.value()), first) << threads << " threads";
    }
}

}  // namespace
}  // namespace korvan_camera_test
