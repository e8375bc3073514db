// Plane filter (slot 3): every transform against scalar models of its
// constants, of the per-sample arithmetic of the six row kernels and of both
// chroma mean filters, byte for byte, through the module's export, over the
// widths that change the row walk, heights, stripe flags, settings, pitch
// signs and guarded planes whose rows the flags do not allow are
// inaccessible.
#include <math.h>
#include <string.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "plane_filter/plane_filter.h"
#include "tests/models/plane_filter_model.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/module.h"
#include "tests/support/named_case.h"

namespace {

using korvan::fourcc;
using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;
using korvan_test::test_rng;

using namespace korvan_model::plane_filter;

TEST(PlaneFilterModel, FixedConstantsHaveTheirBitPatterns) {
    const float q = float(1.0 / 65535.0), one_25th = 0.04f;
    uint32_t bits_q, bits_mean;
    memcpy(&bits_q, &q, 4);
    memcpy(&bits_mean, &one_25th, 4);
    EXPECT_EQ(bits_q, 0x37800080u);
    EXPECT_EQ(bits_mean, 0x3D23D70Au);
}

// ---- Constants -------------------------------------------------------------

TEST(PlaneFilterConstants, CheckValuesOfBothDepths) {
    struct check16 {
        int strength;
        float edge_slope, flat_weight;
    };
    for (const check16 &c : {check16{0, 0.0f, 0.0f}, check16{10, 0.5f, 0.375f}, check16{20, 1.0f, 0.75f},
                             check16{25, 1.5f, 1.0625f}, check16{26, 1.5f, 1.0625f}, check16{-3, 0.0f, 0.0f}}) {
        const korvan::luma_values_f32 v = korvan::luma_values16(0, c.strength);
        const model16_consts m = consts16(0, c.strength);
        EXPECT_EQ(v.edge_slope, c.edge_slope) << c.strength;
        EXPECT_EQ(v.flat_weight, c.flat_weight) << c.strength;
        EXPECT_EQ(m.edge_slope, c.edge_slope) << c.strength;
        EXPECT_EQ(m.flat_weight, c.flat_weight) << c.strength;
    }
    EXPECT_EQ(korvan::luma_values16(1, 5).center_gain, 5125.0f / 4096);
    EXPECT_EQ(korvan::luma_values16(1, 5).sum_gain, 41.0f / 4096);
    EXPECT_EQ(korvan::luma_values16(14, 5).center_gain, 6728.0f / 1024);
    EXPECT_EQ(korvan::luma_values16(14, 5).sum_gain, 232.0f / 1024);

    struct check8 {
        int strength, edge_slope, weight_offset;
    };
    for (const check8 &c : {check8{0, 0, 0}, check8{1, 4, -4}, check8{5, 16, -16}, check8{10, 32, -32},
                            check8{19, 61, -60}, check8{20, 64, -64}, check8{21, 70, -76}, check8{25, 96, -112},
                            check8{40, 96, -112}, check8{-1, 0, 0}}) {
        const korvan::denoise_values_i16 v = korvan::denoise_consts_i16(c.strength);
        const model8_consts m = consts8(0, c.strength);
        EXPECT_EQ(v.edge_slope, c.edge_slope) << c.strength;
        EXPECT_EQ(v.weight_offset, c.weight_offset) << c.strength;
        EXPECT_EQ(m.edge_slope, c.edge_slope) << c.strength;
        EXPECT_EQ(m.weight_offset, c.weight_offset) << c.strength;
    }
    EXPECT_EQ(korvan::luma_values8(14, 0).center_gain, 26912);
    EXPECT_EQ(korvan::luma_values8(14, 0).sum_gain, 7424);
    EXPECT_EQ(korvan::luma_values8(1, 0).center_gain, 5125);
    EXPECT_EQ(korvan::luma_values8(1, 0).sum_gain, 328);
}

const int32_t test_levels[] = {std::numeric_limits<int32_t>::min(), -1, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9,
                               10, 11, 12, 13, 14, 15, 1000};
const int32_t test_strengths[] = {std::numeric_limits<int32_t>::min(), -7, -1, 0, 1, 2, 3, 5, 9, 10, 13,
                                  17, 19, 20, 21, 22, 24, 25, 26, 1000, std::numeric_limits<int32_t>::max()};

TEST(PlaneFilterConstants, MatchModelForEveryLevelAndStrength) {
    std::vector<int32_t> levels(std::begin(test_levels), std::end(test_levels));
    std::vector<int32_t> strengths(std::begin(test_strengths), std::end(test_strengths));
    for (int32_t v = -3; v <= 40; ++v) {
        levels.push_back(v);
        strengths.push_back(v);
    }
    for (int32_t level : levels)
        for (int32_t strength : strengths) {
            KORVAN_CASE("level " << level << ", strength " << strength);
            const korvan::luma_values_f32 a = korvan::luma_values16(level, strength);
            const model16_consts b = consts16(level, strength);
            EXPECT_TRUE(a.edge_slope == b.edge_slope && a.flat_weight == b.flat_weight &&
                        a.center_gain == b.center_gain && a.sum_gain == b.sum_gain);
            const korvan::luma_values_i16 c = korvan::luma_values8(level, strength);
            const model8_consts d = consts8(level, strength);
            EXPECT_TRUE(c.edge_slope == d.edge_slope && c.weight_offset == d.weight_offset &&
                        c.center_gain == d.center_gain && c.sum_gain == d.sum_gain);
            const steps st = steps_of(level, strength);
            const korvan::luma_kernel want = !st.sharpen ? korvan::luma_kernel::nr
                                             : !st.smooth ? korvan::luma_kernel::sharpen
                                                          : korvan::luma_kernel::nr_sharpen;
            EXPECT_EQ(korvan::choose_luma_kernel(level, strength), want);
        }
}

// ---- Frames on guarded planes ---------------------------------------------

struct filter_format {
    const char *name;
    uint32_t code;
    int bytes;   // per sample
    int planes;  // 1: luma only; 3: planar YUV
    int min_width;
};

const filter_format formats[] = {
    {"Y16 ", fourcc("Y16 "), 2, 1, 8},
    {"YUGp", fourcc("YUGp"), 2, 3, 8},
    {"Y800", fourcc("Y800"), 1, 1, 32},
    {"YU8p", fourcc("YU8p"), 1, 3, 32},
};

// page_rows: every row on pages of its own, so a byte before or after a
// row faults (depending on the side); packed: rows at an odd pitch in one
// block that ends or begins at a guard.
struct plane_case {
    int sign;
    guard_side side;
    bool packed;
};

struct layout {
    const char *name;
    plane_case dst, src;
};

constexpr guard_side after = guard_side::after_row, before = guard_side::before_row;

const layout layouts[] = {
    {"rows end at a guard page", {+1, after, false}, {+1, after, false}},
    {"rows begin after a guard page, bottom-up", {-1, before, false}, {-1, before, false}},
    {"packed, destination bottom-up", {-1, after, true}, {+1, before, false}},
    {"packed source bottom-up", {+1, before, false}, {-1, after, true}},
};

enum class content { random, edges, uniform };

struct frame_case {
    const filter_format &format;
    const layout &lay;
    int width, height;
    uint32_t flags;
    int32_t level, strength;
    content fill;
    uint64_t seed;
    int uniform_value[3];  // per plane, for content::uniform
};

guarded_plane make_plane(const plane_case &c, size_t row_bytes, int rows, int outer_rows) {
    const int32_t pitch = c.packed ? int32_t(row_bytes) + 3 : 0;
    return guarded_plane(plane_options{row_bytes, rows, c.sign, c.side, outer_rows, pitch});
}

// A frame whose source planes hold the rows the flags allow around the
// buffer and nothing beyond, and whose destination planes are filled with
// other random bytes.
struct frame {
    const frame_case &fc;
    int above, below;  // readable rows above and below the source buffer
    std::vector<std::unique_ptr<guarded_plane>> src, dst;

    explicit frame(const frame_case &c)
        : fc(c),
          above((c.flags & rows_above_readable) ? 2 : 0),
          below((c.flags & rows_below_readable) ? 2 : 0) {
        const size_t row_bytes = size_t(c.width) * size_t(c.format.bytes);
        test_rng rng(c.seed);
        for (int k = 0; k < c.format.planes; ++k) {
            src.emplace_back(new guarded_plane(make_plane(c.lay.src, row_bytes, c.height + above + below, 0)));
            dst.emplace_back(new guarded_plane(make_plane(c.lay.dst, row_bytes, c.height, 1)));
            fill_source(*src.back(), k, rng);
            dst.back()->fill_random(c.seed * 7 + uint64_t(k));
            dst.back()->snapshot();
        }
    }

    void fill_source(guarded_plane &p, int k, test_rng &rng) {
        const int top = fc.format.bytes == 2 ? 65535 : 255;
        if (fc.fill == content::random) {
            p.fill_random(rng.next());
            return;
        }
        for (int r = 0; r < p.rows(); ++r)
            for (int x = 0; x < fc.width; ++x) {
                int v = fc.uniform_value[k];
                if (fc.fill == content::edges) {
                    // Blocks of 0 and full scale with a little noise, and
                    // flat stretches: edge measures from 0 to saturation.
                    const int block = ((x / 5) ^ (r / 3) ^ int(fc.seed)) & 3;
                    const int noise = int(rng.below(4));
                    v = block == 0 ? noise : block == 1 ? top - noise : block == 2 ? top / 2 : int(rng.below(top + 1));
                }
                set_sample(p, r, x, v);
            }
    }

    void set_sample(guarded_plane &p, int r, int x, int v) const {
        uint8_t *q = p.row(r) + x * fc.format.bytes;
        q[0] = uint8_t(v);
        if (fc.format.bytes == 2) q[1] = uint8_t(v >> 8);
    }

    // Sample of source plane k at buffer row r (-above .. height+below-1).
    int source(int k, int r, int x) const {
        const uint8_t *q = src[size_t(k)]->row(r + above) + x * fc.format.bytes;
        return fc.format.bytes == 2 ? q[0] | q[1] << 8 : q[0];
    }

    img_buffer buffer(bool destination) const {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = img_type{fc.format.code, fc.width, fc.height, 0xDEADBEEFu};
        // The destination's flags are never consulted.
        b.flags = destination ? ~fc.flags : fc.flags;
        for (int k = 0; k < fc.format.planes; ++k) {
            const guarded_plane &p = destination ? *dst[size_t(k)] : *src[size_t(k)];
            b.planes[k] = img_plane{destination ? p.data() : p.row(above), p.pitch()};
        }
        // Monochrome formats leave planes 1..3 alone: null planes show it.
        return b;
    }

    // What the filter writes into plane k, as the model has it.
    std::vector<uint8_t> expected(int k) const {
        return model_plane([&](int r, int x) { return source(k, r, x); }, fc.width, fc.height, fc.format.bytes, k,
                           fc.level, fc.strength, above != 0, below != 0);
    }
};

std::vector<std::vector<uint8_t>> source_snapshot(const frame &f) {
    std::vector<std::vector<uint8_t>> s;
    for (const auto &p : f.src) s.push_back(p->contents());
    return s;
}

::testing::AssertionResult same_samples(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                                        int width, int bytes) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < got.size(); i += size_t(bytes))
        if (memcmp(&got[i], &want[i], size_t(bytes)) != 0) {
            const size_t sample = i / size_t(bytes);
            auto value = [&](const std::vector<uint8_t> &v) { return bytes == 2 ? v[i] | v[i + 1] << 8 : v[i]; };
            return ::testing::AssertionFailure() << "row " << sample / size_t(width) << " column "
                                                 << sample % size_t(width) << ": got " << value(got) << ", model "
                                                 << value(want);
        }
    return ::testing::AssertionSuccess();
}

plane_filter_fn selected(const filter_format &f, int width, int height) {
    return korvan_test::select<plane_filter_fn>(3, f.code, f.code, width, height);
}

void check_frame(const frame_case &c) {
    KORVAN_CASE(c.format.name << ' ' << c.width << 'x' << c.height << " flags " << c.flags
                                      << " level " << c.level << " strength " << c.strength << ", "
                                      << c.lay.name);
    frame f(c);
    const auto before_call = source_snapshot(f);
    const plane_filter_fn fn = selected(c.format, c.width, c.height);
    ASSERT_NE(fn, nullptr);
    fn(f.buffer(true), f.buffer(false), c.level, c.strength);
    for (int k = 0; k < c.format.planes; ++k) {
        KORVAN_CASE("plane " << k);
        EXPECT_TRUE(same_samples(f.dst[size_t(k)]->contents(), f.expected(k), c.width, c.format.bytes));
        EXPECT_EQ(f.dst[size_t(k)]->changed_outside_rows(), 0u);
    }
    EXPECT_TRUE(source_snapshot(f) == before_call) << "source changed";
}

// Widths through every branch of the row walks: 16-bit groups of four and
// eight (8..17, 20, 23, 24, 31, 32, 33, 40); 8-bit groups of eight and
// sixteen and the closing groups of the luma and mean filters (32..50,
// 57, 58, 63..66); and longer rows.
const int widths16[] = {8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 23, 24, 31, 32, 33, 40, 101, 256};
const int widths8[] = {32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46, 47, 48, 49, 50,
                       57, 58, 63, 64, 65, 66, 101, 256};

// Settings that pick each kernel and both chroma paths.
const int32_t kernel_settings[][2] = {{7, 12}, {0, 9}, {4, 0}, {14, 25}, {0, -3}, {11, 21}};

TEST(PlaneFilter, MatchesModelOnEveryWidthAndFlag) {
    uint64_t seed = 1;
    int n = 0;
    for (const filter_format &f : formats)
        for (int width : f.bytes == 2 ? std::vector<int>(std::begin(widths16), std::end(widths16))
                                      : std::vector<int>(std::begin(widths8), std::end(widths8)))
            for (uint32_t flags = 0; flags < 4; ++flags)
                for (int s = 0; s < 3; ++s, ++n) {
                    const int32_t *setting = kernel_settings[size_t(n) % 6];
                    check_frame(frame_case{f, layouts[size_t(n) % 4], width, 6, flags, setting[0], setting[1],
                                           n % 5 == 4 ? content::edges : content::random, seed++, {}});
                    if (::testing::Test::HasFailure()) return;
                }
}

TEST(PlaneFilter, MatchesModelForEverySetting) {
    // Random frames and frames of hard edges and flat areas (edge measures
    // from 0 to saturation, targets clipped on both sides).
    uint64_t seed = 1000;
    int n = 0;
    for (const filter_format &f : formats)
        for (int32_t level : test_levels)
            for (int32_t strength : test_strengths) {
                ++n;
                const int width = f.bytes == 2 ? 29 : 53;
                check_frame(frame_case{f, layouts[size_t(n) % 4], width, 7, uint32_t(n) % 4, level, strength,
                                       n % 2 ? content::edges : content::random, seed++, {}});
                if (::testing::Test::HasFailure()) return;
            }
}

TEST(PlaneFilter, MatchesModelOnEveryHeightAndFlag) {
    // Heights 0..6 and taller, with both flag bits in every combination and
    // with only bits above bit 1 set (which change nothing).
    uint64_t seed = 5000;
    int n = 0;
    for (const filter_format &f : formats)
        for (int height : {0, 1, 2, 3, 4, 5, 6, 9, 17})
            for (uint32_t flags : {0u, 1u, 2u, 3u, 0xFFFFFFFCu, 0xFFFFFFFDu})
                for (int32_t level : {0, 9}) {
                    ++n;
                    const int width = f.bytes == 2 ? 21 : 45;
                    check_frame(frame_case{f, layouts[size_t(n) % 4], width, height, flags, level, n % 3 - 1,
                                           content::random, seed++, {}});
                    if (::testing::Test::HasFailure()) return;
                }
}

TEST(PlaneFilter, UniformFramesKeepTheirValues) {
    // A uniform source has no edges and a mean equal to its value: every
    // kernel gives it back. The 8-bit chroma mean keeps every value; the
    // 16-bit one keeps values up to 43606 and raises most higher ones by
    // one (65534 becomes 65535, 65535 stays through the cap).
    struct uniform_case {
        int luma, chroma, chroma_after;
    };
    const uniform_case cases16[] = {{0, 0, 0}, {1, 43606, 43606}, {40000, 43607, 43608}, {65535, 65534, 65535},
                                    {65534, 65535, 65535}, {32768, 32768, 32768}};
    const uniform_case cases8[] = {{0, 0, 0}, {1, 255, 255}, {128, 128, 128}, {255, 1, 1}, {77, 200, 200}};
    for (const filter_format &f : formats)
        for (const uniform_case &u : f.bytes == 2 ? std::vector<uniform_case>(std::begin(cases16), std::end(cases16))
                                                  : std::vector<uniform_case>(std::begin(cases8), std::end(cases8)))
            for (const auto &setting : kernel_settings) {
                const frame_case c{f, layouts[0], f.bytes == 2 ? 19 : 40, 6, 0, setting[0], setting[1],
                                   content::uniform, 1, {u.luma, u.chroma, u.chroma}};
                check_frame(c);
                frame g(c);
                selected(f, c.width, c.height)(g.buffer(true), g.buffer(false), c.level, c.strength);
                for (int k = 0; k < f.planes; ++k) {
                    const int want = k == 0 ? u.luma : c.strength == 0 ? u.chroma : u.chroma_after;
                    for (int y = 0; y < c.height; ++y)
                        for (int x = 0; x < c.width; ++x) {
                            const uint8_t *q = g.dst[size_t(k)]->row(y) + x * f.bytes;
                            const int got = f.bytes == 2 ? q[0] | q[1] << 8 : q[0];
                            // Borders are copies of the source, inner samples filtered.
                            const bool inner = x >= 2 && x < c.width - 2 && y >= 2 && y < c.height - 2;
                            ASSERT_EQ(got, inner ? want : (k == 0 ? u.luma : u.chroma))
                                << f.name << " plane " << k << " (" << x << ", " << y << ") level " << c.level
                                << " strength " << c.strength;
                        }
                }
            }
}

// ---- Stripes -----------------------------------------------------------------

TEST(PlaneFilter, StripesGiveTheWholeFrame) {
    // A frame cut into stripes with the flags set between them gives the
    // bytes that one whole-frame call gives.
    for (const filter_format &f : formats) {
        const int width = f.bytes == 2 ? 27 : 50, height = 13;
        const size_t row_bytes = size_t(width) * size_t(f.bytes);
        test_rng rng(77);
        std::vector<uint8_t> src[3], whole[3], striped[3];
        for (int k = 0; k < 3; ++k) {
            src[k].resize(row_bytes * size_t(height));
            for (uint8_t &b : src[k]) b = uint8_t(rng.next() >> 40);
            whole[k].assign(src[k].size(), 0);
            striped[k].assign(src[k].size(), 0);
        }
        auto buffer = [&](std::vector<uint8_t> *planes, int first_row, int rows, uint32_t flags) {
            img_buffer b;
            memset(&b, 0, sizeof b);
            b.type = img_type{f.code, width, rows, 0};
            b.flags = flags;
            for (int k = 0; k < f.planes; ++k)
                b.planes[k] = img_plane{planes[k].data() + size_t(first_row) * row_bytes, int32_t(row_bytes)};
            return b;
        };
        const plane_filter_fn fn = selected(f, width, height);
        fn(buffer(whole, 0, height, 0), buffer(src, 0, height, 0), 6, 8);
        // Stripes next to a frame edge hold the two rows that the edge
        // leaves unfiltered, so every flag set is backed by two rows.
        int first = 0;
        for (int rows : {2, 5, 1, 3, 2}) {
            const uint32_t flags = (first > 0 ? uint32_t(rows_above_readable) : 0u) |
                                   (first + rows < height ? uint32_t(rows_below_readable) : 0u);
            fn(buffer(striped, first, rows, 0), buffer(src, first, rows, flags), 6, 8);
            first += rows;
        }
        ASSERT_EQ(first, height);
        for (int k = 0; k < f.planes; ++k) EXPECT_TRUE(striped[k] == whole[k]) << f.name << " plane " << k;
    }
}

TEST(PlaneFilter, NarrowRowsAreLeftUntouched) {
    // Rows narrower than the vector groups are refused by the selector; the
    // transforms called directly with them write nothing.
    for (auto fn : {korvan::plane_filter8, korvan::plane_filter16}) {
        const bool eight = fn == korvan::plane_filter8;
        const int width = eight ? 31 : 7;
        std::vector<uint8_t> src(size_t(width) * 2 * 6, 9), dst(src.size(), 0x5A);
        img_buffer s{}, d{};
        s.type = d.type = img_type{eight ? fourcc("YU8p") : fourcc("YUGp"), width, 6, 0};
        for (int k = 0; k < 3; ++k) {
            s.planes[k] = img_plane{src.data(), width * 2};
            d.planes[k] = img_plane{dst.data(), width * 2};
        }
        fn(d, s, 5, 5);
        EXPECT_TRUE(std::all_of(dst.begin(), dst.end(), [](uint8_t b) { return b == 0x5A; })) << width;
    }
}

}  // namespace
