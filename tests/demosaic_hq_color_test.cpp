// Colour transform of the high-quality demosaic by its worked values, the
// interpolation weights by what they must do, and the coefficient tables'
// layout against the scalar model.
#include <math.h>
#include <string.h>

#include <gtest/gtest.h>

#include "demosaic_hq/coef_tables.h"
#include "demosaic_hq/color_transform.h"
#include "formats/formats.h"
#include "tests/support/guarded_plane.h"
#include "host/korvan_host.h"
#include "tests/support/hq_model.h"
#include "tests/support/named_case.h"

namespace {

using korvan::fourcc;
using korvan::color_transform;
using korvan_test::test_rng;

color_transform transform_of(const color_params &p, bool yuv) { return korvan::build_color_transform(p, yuv); }

bool same_bits(float a, float b) {
    if (a != a && b != b) return true;  // any NaN
    return memcmp(&a, &b, sizeof a) == 0;
}

TEST(HqColorTransform, GivesTheWorkedValues) {
    struct row3 {
        float v[3];
    };
    auto expect_near = [](const color_transform &t, const row3 (&R)[3], const row3 &d, float tol) {
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j) EXPECT_NEAR(t.matrix[i][j], R[i].v[j], tol) << i << ',' << j;
            EXPECT_NEAR(t.offset[i], d.v[i], tol) << i;
        }
    };
    const color_params p = korvan_host::neutral_color_params();
    expect_near(transform_of(p, true),
                {{{0.299f, 0.587f, 0.114f}}, {{-0.173f, -0.339f, 0.512f}}, {{0.512f, -0.427f, -0.084f}}},
                {{0.0f, 0.5f, 0.5f}}, 0.0f);
    expect_near(transform_of(p, false),
                {{{1.000801f, 0.001709f, -0.001139f}},
                 {{-0.001611f, 0.996281f, 0.004632f}},
                 {{-0.000713f, -0.000299f, 1.001012f}}},
                {{0.0f, 0.0f, 0.0f}}, 2e-6f);

    // Contrast: gain f on luma, pivot g, here with brightness 0.25.
    struct contrast_case {
        float contrast, f, g;
    };
    for (const contrast_case &c : {contrast_case{-2, 0, 0.5f}, contrast_case{1, 2, -0.5f}, contrast_case{7, 3, -1},
                                   contrast_case{NAN, 3, -1}, contrast_case{-0.5f, 0.75f, 0.125f}}) {
        color_params q = p;
        q.contrast = c.contrast;
        q.brightness = 0.25f;
        const color_transform t = transform_of(q, true);
        EXPECT_FLOAT_EQ(t.matrix[0][1], c.f * 0.587f) << c.contrast;
        EXPECT_FLOAT_EQ(t.offset[0], c.g + 0.25f) << c.contrast;
    }
    color_params bright = p;
    bright.brightness = NAN;
    EXPECT_EQ(transform_of(bright, true).offset[0], 1.0f);
    bright.brightness = -5.0f;
    EXPECT_EQ(transform_of(bright, true).offset[0], -1.0f);

    // Saturation 0: no chroma; RGB output grey.
    color_params grey = p;
    grey.saturation = 0.0f;
    const color_transform g_yuv = transform_of(grey, true), g_rgb = transform_of(grey, false);
    for (int j = 0; j < 3; ++j) {
        EXPECT_EQ(g_yuv.matrix[1][j], 0.0f);
        EXPECT_EQ(g_yuv.matrix[2][j], 0.0f);
        EXPECT_FLOAT_EQ(g_rgb.matrix[0][j], g_rgb.matrix[1][j]);
        EXPECT_FLOAT_EQ(g_rgb.matrix[2][j], g_rgb.matrix[1][j]);
    }
    EXPECT_NEAR(g_rgb.offset[1], 0.0f, 1e-7f);

    // Hue mixes U and V: equal at 0.25, exchanged at 0.5, negated at 1.
    const color_transform base = transform_of(p, true);
    for (float hue : {0.25f, 0.5f, 1.0f}) {
        color_params h = p;
        h.hue = hue;
        const color_transform t = transform_of(h, true);
        for (int j = 0; j < 3; ++j) {
            if (hue == 0.25f) {
                EXPECT_FLOAT_EQ(t.matrix[1][j], t.matrix[2][j]);
            }
            if (hue == 0.5f) {
                EXPECT_NEAR(t.matrix[1][j], base.matrix[2][j], 1e-7f);
                EXPECT_NEAR(t.matrix[2][j], base.matrix[1][j], 1e-7f);
            }
            if (hue == 1.0f) {
                EXPECT_NEAR(t.matrix[1][j], -base.matrix[1][j], 1e-7f);
                EXPECT_NEAR(t.matrix[2][j], -base.matrix[2][j], 1e-7f);
            }
        }
    }

    // Gains scale the rows of the colour matrix: rows (0,1,0), (1,0,0),
    // (0,0,1) with gain_r 2 give M rows (0,2,0), (1,0,0), (0,0,1), so luma
    // weighs red by 0.587 and green by 2 * 0.299.
    color_params m = p;
    m.color_matrix_enabled = 1;
    const float swap[3][3] = {{0, 1, 0}, {1, 0, 0}, {0, 0, 1}};
    memcpy(m.color_matrix, swap, sizeof swap);
    m.gain_r = 2.0f;
    const color_transform t = transform_of(m, true);
    EXPECT_FLOAT_EQ(t.matrix[0][0], 0.587f);
    EXPECT_FLOAT_EQ(t.matrix[0][1], 2 * 0.299f);
    EXPECT_FLOAT_EQ(t.matrix[0][2], 0.114f);
}

TEST(HqColorTransform, ExactBitsOfThreeSettings) {
    // Every product and sum rounded in the defined order gives these exact
    // single-precision values: neutral settings, and two settings with
    // every stage of the pipeline active (one of them with the colour
    // matrix), for YUV and RGB output.
    struct exact_case {
        const char *name;
        color_params params;
        bool yuv;
        float matrix[3][3], offset[3];
    };
    const color_params neutral = korvan_host::neutral_color_params();
    const color_params with_matrix = {{{0.9f, 0.15f, -0.05f}, {-0.1f, 1.2f, -0.1f}, {0.02f, -0.3f, 1.28f}},
                                      1, {0, 0, 0}, 0.3f, -0.05f, 1.4f, 0.15f, 1.2f, 1.0f, 0.8f};
    color_params low_contrast = neutral;
    low_contrast.contrast = -0.7f;
    low_contrast.brightness = 0.2f;
    low_contrast.saturation = 0.6f;
    low_contrast.hue = -0.4f;
    low_contrast.gain_r = 1.9f;
    low_contrast.gain_b = 1.3f;
    const exact_case cases[] = {
        {"neutral, YUV", neutral, true,
         {{0x1.322d0ep-2f, 0x1.2c8b44p-1f, 0x1.d2f1aap-4f},
          {-0x1.624dd2p-3f, -0x1.5b22dp-2f, 0x1.0624dep-1f},
          {0x1.0624dep-1f, -0x1.b53f7cp-2f, -0x1.581062p-4f}},
         {0.0f, 0.5f, 0.5f}},
        {"neutral, RGB", neutral, false,
         {{0x1.00347ep+0f, 0x1.cp-10f, -0x1.2aa38p-10f},
          {-0x1.a64b8p-10f, 0x1.fe1886p-1f, 0x1.2f914p-8f},
          {-0x1.75e4p-11f, -0x1.39bp-12f, 0x1.004258p+0f}},
         {0.0f, 0.0f, 0.0f}},
        {"matrix, YUV", with_matrix, true,
         {{0x1.622864p-2f, 0x1.e675dep-1f, 0x1.ab019cp-5f},
          {0x1.93d2dp-3f, -0x1.e86006p-1f, 0x1.530956p-1f},
          {0x1.4c784cp-1f, -0x1.b605d2p-1f, 0x1.137a46p-2f}},
         {-0x1.99999ap-3f, 0.5f, 0.5f}},
        {"matrix, RGB", with_matrix, false,
         {{0x1.3c6608p+0f, -0x1.c7c216p-3f, 0x1.aef97p-2f},
          {-0x1.60724ap-3f, 0x1.dc3972p+0f, -0x1.69668cp-2f},
          {0x1.5ffabep-1f, -0x1.679f7ep-1f, 0x1.330672p+0f}},
         {-0x1.99999ap-3f, -0x1.999998p-3f, -0x1.99999ap-3f}},
        {"low contrast, YUV", low_contrast, true,
         {{0x1.7a2098p-2f, 0x1.86b50ap-2f, 0x1.8a915p-4f},
          {-0x1.3b6bd4p-1f, 0x1.724acp-3f, 0x1.7c5bf2p-3f},
          {0x1.78c3ccp-2f, 0x1.d411c6p-4f, -0x1.99a986p-2f}},
         {0x1.8p-2f, 0.5f, 0.5f}},
        {"low contrast, RGB", low_contrast, false,
         {{0x1.bf47c8p-1f, 0x1.138d3ep-1f, -0x1.cee256p-2f},
          {0x1.4223eap-2f, 0x1.f08e48p-3f, 0x1.422f12p-2f},
          {-0x1.6562f4p-1f, 0x1.63bb38p-1f, 0x1.ac1e24p-2f}},
         {0x1.8p-2f, 0x1.8p-2f, 0x1.8p-2f}},
    };
    for (const exact_case &c : cases) {
        const color_transform t = transform_of(c.params, c.yuv);
        for (int i = 0; i < 3; ++i) {
            for (int j = 0; j < 3; ++j)
                EXPECT_TRUE(same_bits(t.matrix[i][j], c.matrix[i][j]))
                    << c.name << " R[" << i << "][" << j << "] " << t.matrix[i][j] << " vs " << c.matrix[i][j];
            EXPECT_TRUE(same_bits(t.offset[i], c.offset[i]))
                << c.name << " d[" << i << "] " << t.offset[i] << " vs " << c.offset[i];
        }
    }
}

uint32_t code_of(const char *c) { return KORVAN_FOURCC(c[0], c[1], c[2], c[3]); }

TEST(HqColorTransform, YuvFourccs) {
    for (const char *code : {"IYU1", "IYU2", "I420", "Y411", "NV12", "YV12", "YUY2", "UYVY", "YU8p", "YUGp", "YUfp"})
        EXPECT_TRUE(korvan::is_yuv_fourcc(code_of(code))) << code;
    for (const char *code : {"BGR3", "BGR4", "RGB6", "yu8p", "YUGP", "Y800", "NV21", "BA81"})
        EXPECT_FALSE(korvan::is_yuv_fourcc(code_of(code))) << code;
    EXPECT_FALSE(korvan::is_yuv_fourcc(0));
}

// The hue's sine and cosine are the single-precision values nearest to the
// true ones, the same on every target: compared over many angles with
// the double-precision functions rounded once, and for angles far outside
// a turn (where a single-precision routine or an unreduced x87 sine would
// go wrong) with values computed once at high precision.
TEST(HqColorTransform, HueSineAndCosineAreCorrectlyRounded) {
    test_rng rng(5);
    for (int n = 0; n < 200000; ++n) {
        float hue;
        if (n < 20000)
            hue = float(int(n) - 10000) / 1000.0f;  // every thousandth of a half-turn in [-10, 10)
        else {
            const uint32_t bits = 0x30000000u + rng.below(0x46800000u - 0x30000000u);  // ~5e-10 .. 16384
            memcpy(&hue, &bits, sizeof hue);
            if (n & 1) hue = -hue;
        }
        const float angle = hue * 3.1415927f;
        float s, c;
        korvan_test::model_sin_cos(angle, &s, &c);
        const korvan::sin_cos_pair got = korvan::sin_cos_of_float(angle);
        ASSERT_TRUE(same_bits(got.sin, s) && same_bits(got.cos, c))
            << "hue " << hue << ": " << got.sin << ' ' << got.cos << " vs " << s << ' ' << c;
    }

    struct far_case {
        float hue, sin, cos;
    };
    const far_case far_cases[] = {
        {0x1.81cd6cp+13f, -0x1.b26892p-1f, 0x1.0efc5cp-1f},
        {-0x1.81cd6ep+16f, 0x1.f3bedep-1f, -0x1.bd6434p-3f},
        {0x1.c9c38p+24f, -0x1.e5fec6p-1f, -0x1.423256p-2f},
        {0x1.5af1d8p+66f, -0x1.37029ap-1f, 0x1.96b6eap-1f},
        {-0x1.71c75p+112f, -0x1.a07b68p-1f, -0x1.29cd98p-1f},
        {0x1.2ced32p+126f, 0x1.adb3d4p-2f, 0x1.d0bd5ap-1f},
    };
    for (const far_case &f : far_cases) {
        const korvan::sin_cos_pair got = korvan::sin_cos_of_float(f.hue * 3.1415927f);
        EXPECT_TRUE(same_bits(got.sin, f.sin) && same_bits(got.cos, f.cos)) << "hue " << f.hue;
    }
    for (float angle : {INFINITY, -INFINITY, NAN}) {
        const korvan::sin_cos_pair got = korvan::sin_cos_of_float(angle);
        EXPECT_TRUE(got.sin != got.sin && got.cos != got.cos);
    }
    const korvan::sin_cos_pair zero = korvan::sin_cos_of_float(-0.0f);
    EXPECT_TRUE(same_bits(zero.sin, -0.0f) && zero.cos == 1.0f);
}

// ---- Coefficient tables -----------------------------------------------------

struct table_layout {
    bool eight_bit;
    int weight_vector(int c, int k) const { return eight_bit ? 7 * c + k : 6 * c + k; }
    int offset_vector(int c) const { return eight_bit ? 7 * c + 6 : 18 + c; }
};

// The table the model expects: block b, lane l holds the value of site b
// (even lanes) or b ^ 1 (odd lanes).
korvan::hq_coef_table model_table(const color_params &p, uint32_t dst, table_layout layout) {
    const korvan_test::model_sites sites =
        korvan_test::model_site_coefs(p, dst, layout.eight_bit ? 255.0f : 65535.0f);
    korvan::hq_coef_table t;
    memset(&t, 0xEE, sizeof t);
    for (int b = 0; b < 4; ++b)
        for (int lane = 0; lane < 8; ++lane) {
            const int site = lane % 2 == 0 ? b : b ^ 1;
            for (int c = 0; c < 3; ++c) {
                for (int k = 0; k < 6; ++k) t.block[b].v[layout.weight_vector(c, k)][lane] = sites.v[site][6 * c + k];
                t.block[b].v[layout.offset_vector(c)][lane] = sites.v[site][18 + c];
            }
        }
    return t;
}

TEST(HqCoefTables, ModuleMatchesModelInBothLayouts) {
    test_rng rng(77);
    const uint32_t destinations[] = {fourcc("YUGp"), fourcc("RGB6"), fourcc("YU8p"), fourcc("BGR4"),
                                     fourcc("BGR3"), fourcc("NV12"), fourcc("ABCD")};
    for (int n = 0; n < 600; ++n) {
        const color_params p = n < 2 ? korvan_host::neutral_color_params() : korvan_test::random_color_params(rng);
        const uint32_t dst = destinations[size_t(n) % 7];
        for (bool eight : {false, true}) {
            KORVAN_CASE("case " << n << (eight ? " 8-bit" : " 16-bit"));
            korvan::hq_coef_table got;
            memset(&got, 0x11, sizeof got);
            korvan::hq_coef_table *r = eight ? korvan::build_hq_coef_table8(p, dst, &got)
                                             : korvan::build_hq_coef_table16(p, dst, &got);
            EXPECT_EQ(r, &got);
            const korvan::hq_coef_table want = model_table(p, dst, table_layout{eight});
            const float *g = &got.block[0].v[0][0], *w = &want.block[0].v[0][0];
            for (size_t i = 0; i < sizeof got / sizeof(float); ++i)
                ASSERT_TRUE(same_bits(g[i], w[i])) << "float " << i << ": " << g[i] << " vs " << w[i];
        }
    }
}

TEST(HqCoefTables, GiveTheWorkedValues) {
    const color_params p = korvan_host::neutral_color_params();
    // Offsets: Y 0, U and V half of full scale for YUV; none for RGB.
    const korvan_test::model_sites yuv16 = korvan_test::model_site_coefs(p, fourcc("YUGp"), 65535.0f);
    const korvan_test::model_sites rgb16 = korvan_test::model_site_coefs(p, fourcc("RGB6"), 65535.0f);
    for (int s = 0; s < 4; ++s) {
        EXPECT_EQ(yuv16.v[s][18], 0.0f);
        EXPECT_EQ(yuv16.v[s][19], 32767.5f);
        EXPECT_EQ(yuv16.v[s][20], 32767.5f);
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgb16.v[s][18 + c], 0.0f);
    }
    // Red at a red site passes almost unchanged.
    const float red_at_red[6] = {1.000801f, 0.000427f, 0.0f, 0.000427f, -0.000285f, 0.0f};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(rgb16.v[3][k], red_at_red[k], 1e-6f) << k;
    // A flat frame gives each channel its row sum of R times the sample
    // value: the weights of every site and channel, counted over the
    // samples of their sums, add up to that row sum.
    const color_transform t = transform_of(p, false);
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 3; ++c) {
            const float *w = &rgb16.v[s][6 * c];
            const float total = w[0] + 2 * w[1] + 2 * w[2] + 2 * w[3] + 4 * w[4] + 2 * w[5];
            EXPECT_NEAR(total, t.matrix[c][0] + t.matrix[c][1] + t.matrix[c][2], 1e-6f) << s << ',' << c;
        }
    // Same weights at both depths, offsets scaled by 255 instead of 65535.
    const korvan_test::model_sites yuv8 = korvan_test::model_site_coefs(p, fourcc("YU8p"), 255.0f);
    for (int s = 0; s < 4; ++s) {
        for (int i = 0; i < 18; ++i) EXPECT_EQ(yuv8.v[s][i], yuv16.v[s][i]);
        EXPECT_EQ(yuv8.v[s][19], 127.5f);
    }
}

// ---- Interpolation weights ----------------------------------------------------

// Colour (0 red, 1 green, 2 blue) of the pixel at column x, row y of a
// mosaic whose row 0 has colour order `phase`.
int colour_at(int phase, int x, int y) {
    const int site = ((y & 1) ? phase ^ 2 : phase) ^ (x & 1);  // 0 blue, 1 and 2 green, 3 red
    return site == 0 ? 2 : site == 3 ? 0 : 1;
}

// The six neighbourhood sums at (0, 0) of a mosaic given by sample(x, y).
template <typename Sample>
void sums_at_centre(Sample sample, int64_t S[6]) {
    S[0] = sample(0, 0);
    S[1] = sample(-1, 0) + sample(1, 0);
    S[2] = sample(-2, 0) + sample(2, 0);
    S[3] = sample(0, -1) + sample(0, 1);
    S[4] = sample(-1, -1) + sample(1, -1) + sample(-1, 1) + sample(1, 1);
    S[5] = sample(0, -2) + sample(0, 2);
}

TEST(HqWeights, EachRowSumsToSixteenOverTheSamplesOfItsSums) {
    // S1, S2, S3 and S5 add two samples, S4 four.
    for (int s = 0; s < 4; ++s)
        for (int c = 0; c < 3; ++c) {
            const int8_t *w = korvan::demosaic_weights[s][c];
            EXPECT_EQ(w[0] + 2 * w[1] + 2 * w[2] + 2 * w[3] + 4 * w[4] + 2 * w[5], 16) << "site " << s << " colour " << c;
        }
}

TEST(HqWeights, ReproduceFlatFieldsAndLinearRampsExactlyAtEverySite) {
    // Each colour of the scene is a linear function of its own (a flat
    // field when both slopes are 0); the mosaic samples colour c at the
    // pixels of that colour. A gradient-corrected linear interpolation
    // estimates every colour at every site exactly, in sixteenths.
    struct plane_ramp {
        int64_t base, dx, dy;
    };
    struct scene {
        const char *name;
        plane_ramp colour[3];  // red, green, blue
    };
    const scene scenes[] = {
        {"flat grey", {{500, 0, 0}, {500, 0, 0}, {500, 0, 0}}},
        {"flat colour", {{900, 0, 0}, {300, 0, 0}, {40, 0, 0}}},
        {"grey ramp across", {{1000, 7, 0}, {1000, 7, 0}, {1000, 7, 0}}},
        {"grey ramp down", {{1000, 0, -5}, {1000, 0, -5}, {1000, 0, -5}}},
        {"grey ramp on a diagonal", {{1000, 3, 11}, {1000, 3, 11}, {1000, 3, 11}}},
        {"red alone, ramp across", {{700, 9, 0}, {0, 0, 0}, {0, 0, 0}}},
        {"green alone, ramp down", {{0, 0, 0}, {700, 0, 13}, {0, 0, 0}}},
        {"blue alone, diagonal", {{0, 0, 0}, {0, 0, 0}, {700, -6, 4}}},
        {"three ramps in three directions", {{2000, 5, -3}, {1500, -8, 2}, {1200, 1, 9}}},
    };
    for (const scene &sc : scenes)
        for (int phase = 0; phase < 4; ++phase)
            for (int px = 0; px < 2; ++px) {
                // The centre pixel (0, 0) of a mosaic of this phase, shifted
                // by px so that every site comes to the centre.
                auto value = [&](int c, int x, int y) {
                    const plane_ramp &r = sc.colour[c];
                    return r.base + r.dx * x + r.dy * y;
                };
                auto sample = [&](int x, int y) { return value(colour_at(phase, x + px, y), x, y); };
                const int site = phase ^ px;
                int64_t S[6];
                sums_at_centre(sample, S);
                for (int c = 0; c < 3; ++c) {
                    const int8_t *w = korvan::demosaic_weights[site][c];
                    int64_t estimate = 0;
                    for (int k = 0; k < 6; ++k) estimate += w[k] * S[k];
                    EXPECT_EQ(estimate, 16 * value(c, 0, 0))
                        << sc.name << ", site " << site << ", colour " << c;
                }
            }
}

}  // namespace
