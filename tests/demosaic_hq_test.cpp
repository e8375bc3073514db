// High-quality demosaic (slot 1) through the loaded module against the
// scalar model of its per-pixel value and row walk. Sources and
// destinations live on guarded planes: a read of a column outside the row
// or of a row outside the five-row window the flags allow faults, and a
// write outside the destination rows is counted.
#include <math.h>
#include <string.h>

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "tests/models/demosaic_hq_model.h"
#include "tests/support/guarded_plane.h"
#include "host/korvan_host.h"
#include "tests/support/hq_model.h"
#include "tests/support/module.h"
#include "tests/support/named_case.h"

namespace {

using korvan::fourcc;
using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;
using korvan_test::test_rng;

struct dst_format {
    const char *name;
    uint32_t code;
    int planes;
    int pixel_bytes;  // per plane
};

const dst_format dst16[] = {{"YUGp", fourcc("YUGp"), 3, 2}, {"RGB6", fourcc("RGB6"), 1, 8}};
const dst_format dst8[] = {
    {"YU8p", fourcc("YU8p"), 3, 1}, {"BGR4", fourcc("BGR4"), 1, 4}, {"BGR3", fourcc("BGR3"), 1, 3}};
// Raw codes by the colours of row 0: B,G  G,B  G,R  R,G.
const uint32_t src16[] = {fourcc("BG16"), fourcc("GB16"), fourcc("BA16"), fourcc("RG16")};
const uint32_t src8[] = {fourcc("BA81"), fourcc("GBRG"), fourcc("GRBG"), fourcc("RGGB")};

// The colour order (0..3, as listed above) of a raw code.
int row0_order(uint32_t code) {
    for (int k = 0; k < 4; ++k)
        if (src8[k] == code || src16[k] == code) return k;
    return -1;
}

using korvan_model::demosaic_hq::model_frame;

// ---- Calling the module on guarded planes --------------------------------------

// h source rows, plus rows -2, -1 and h, h + 1 only where the flags declare
// them readable; every other row lies on inaccessible pages.
struct guarded_source {
    guarded_plane plane;
    int top;
    guarded_source(size_t row_bytes, int h, uint32_t flags, int sign, guard_side side, int32_t packed_pitch)
        : plane(plane_options{row_bytes, h + 2 * int(flags & 1) + 2 * int((flags >> 1) & 1), sign, side, 0,
                              packed_pitch}),
          top(2 * int(flags & 1)) {}
    const uint8_t *row(int r) const { return plane.row(r + top); }
};

// The parameter record at the end of an accessible page.
struct guarded_params {
    guarded_plane plane{plane_options{sizeof(color_params), 1, +1, guard_side::after_row, 0, 0}};
    explicit guarded_params(const color_params &p) { memcpy(plane.row(0), &p, sizeof p); }
    const color_params *get() const { return reinterpret_cast<const color_params *>(plane.row(0)); }
};

struct frame_case {
    int w, h;
    uint32_t flags;
    int src_sign, dst_sign;
    guard_side side;
    int32_t src_extra, dst_extra;  // packed pitch beyond the row bytes; -1: a page run per row
};

int32_t packed_pitch(size_t row_bytes, int32_t extra) { return extra < 0 ? 0 : int32_t(row_bytes) + extra; }

void check_frame(const frame_case &c, uint32_t src_code, bool eight_bit, const dst_format &fmt,
                 const color_params &params, test_rng &rng) {
    KORVAN_CASE(fmt.name << ' ' << c.w << 'x' << c.h << " phase "
                                    << row0_order(src_code) << " flags " << c.flags
                                    << " pitch signs " << c.src_sign << '/' << c.dst_sign << " extra "
                                    << c.src_extra << '/' << c.dst_extra);
    const demosaic_hq_fn fn =
        korvan_test::select<demosaic_hq_fn>(korvan_slot_demosaic_hq, fmt.code, src_code, c.w, c.h);
    ASSERT_NE(fn, nullptr);
    const size_t src_row_bytes = size_t(c.w) * (eight_bit ? 1 : 2);
    guarded_source src(src_row_bytes, c.h, c.flags, c.src_sign, c.side, packed_pitch(src_row_bytes, c.src_extra));
    src.plane.fill_random(rng.next());
    std::vector<std::unique_ptr<guarded_plane>> dst;
    img_buffer d;
    memset(&d, 0, sizeof d);
    d.type = img_type{fmt.code, c.w, c.h, 0};
    d.flags = 0;  // only the source's flags count
    const size_t dst_row_bytes = size_t(c.w) * size_t(fmt.pixel_bytes);
    for (int p = 0; p < fmt.planes; ++p) {
        dst.emplace_back(new guarded_plane(plane_options{dst_row_bytes, c.h, c.dst_sign,
                                                         c.side == guard_side::after_row ? guard_side::before_row
                                                                                         : guard_side::after_row,
                                                         1, packed_pitch(dst_row_bytes, c.dst_extra)}));
        dst.back()->fill_random(rng.next());
        dst.back()->snapshot();
        d.planes[p] = dst.back()->plane();
    }
    for (int p = fmt.planes; p < 4; ++p) d.planes[p] = img_plane{nullptr, -777};
    img_buffer s;
    memset(&s, 0, sizeof s);
    s.type = img_type{src_code, c.w, c.h, 0xDEADBEEFu};
    s.flags = c.flags;
    s.planes[0] = img_plane{src.plane.row(src.top), src.plane.pitch()};
    for (int p = 1; p < 4; ++p) s.planes[p] = img_plane{nullptr, 12345};

    guarded_params guarded(params);
    fn(&d, &s, guarded.get());

    const auto want = model_frame([&](int r) { return src.row(r); }, eight_bit, c.w, c.h,
                                  row0_order(src_code), c.flags, params, fmt.code, fmt.planes);
    for (int p = 0; p < fmt.planes; ++p) {
        const std::vector<uint8_t> got = dst[size_t(p)]->contents();
        ASSERT_EQ(got.size(), want[size_t(p)].size());
        for (size_t i = 0; i < got.size(); ++i)
            ASSERT_EQ(int(got[i]), int(want[size_t(p)][i]))
                << "plane " << p << " row " << i / dst_row_bytes << " pixel "
                << i % dst_row_bytes / size_t(fmt.pixel_bytes) << " byte " << i % size_t(fmt.pixel_bytes);
        EXPECT_EQ(dst[size_t(p)]->changed_outside_rows(), 0u) << "plane " << p;
    }
}

// Every pair the selector accepts, for one frame layout.
template <typename Each>
void for_each_pair(int n, Each each) {
    for (int k = 0; k < 4; ++k) {
        for (const dst_format &f : dst16) each(src16[size_t(k + n) % 4], false, f);
        for (const dst_format &f : dst8) each(src8[size_t(k + n) % 4], true, f);
    }
}

const uint32_t flag_cycle[] = {0, 1, 2, 3, 4, 0xFFFFFFFCu, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};

// Widths 6 to 40 take every step layout of both depths: rows narrower than
// a step, one step, two, an overlapping final step; heights from the
// smallest frame up, every flag combination, both pitch signs, rows at page
// runs of their own and packed.
TEST(DemosaicHq, MatchesScalarModelOnEveryPath) {
    test_rng rng(20261223);
    int n = 0;
    std::vector<int> widths;
    for (int w = 6; w <= 40; w += 2) widths.push_back(w);
    for (int w : {42, 50, 64, 66, 70, 98, 102, 130}) widths.push_back(w);
    for (int w : widths) {
        frame_case c;
        c.w = w;
        c.h = 4 + 2 * (n % 4);
        c.flags = flag_cycle[size_t(n) % 9];
        c.src_sign = (n / 2) % 2 ? -1 : +1;
        c.dst_sign = (n / 3) % 2 ? -1 : +1;
        c.side = n % 2 ? guard_side::before_row : guard_side::after_row;
        c.src_extra = (n / 4) % 3 == 0 ? -1 : (n / 4) % 3 == 1 ? 0 : 6;
        c.dst_extra = (n / 5) % 3 == 0 ? -1 : (n / 5) % 3 == 1 ? 2 : 16;
        for_each_pair(n, [&](uint32_t code, bool eight, const dst_format &f) {
            check_frame(c, code, eight, f, korvan_test::random_color_params(rng), rng);
        });
        ++n;
        if (HasFatalFailure()) return;
    }
}

TEST(DemosaicHq, StripeFlagsTakeEveryWalk) {
    test_rng rng(99);
    for (int h : {4, 6, 8})
        for (uint32_t flags : flag_cycle) {
            const frame_case c{24 + 2 * h, h, flags, flags & 1 ? -1 : 1, 1, guard_side::after_row, -1, -1};
            for_each_pair(h, [&](uint32_t code, bool eight, const dst_format &f) {
                check_frame(c, code, eight, f, korvan_test::random_color_params(rng), rng);
            });
            if (HasFatalFailure()) return;
        }
}

TEST(DemosaicHq, MatchesScalarModelOnLargerFrames) {
    test_rng rng(8);
    const frame_case cases[] = {
        {1000, 10, 3, +1, -1, guard_side::after_row, 0, 4},
        {642, 12, 0, -1, +1, guard_side::before_row, -1, -1},
        {1026, 8, 1, +1, +1, guard_side::before_row, 2, 0},
    };
    for (const frame_case &c : cases)
        for_each_pair(c.w, [&](uint32_t code, bool eight, const dst_format &f) {
            check_frame(c, code, eight, f, korvan_test::random_color_params(rng), rng);
        });
}

// Flat frames with neutral parameters: white and black.
TEST(DemosaicHq, FlatFramesGiveTheWorkedValues) {
    struct flat_case {
        const char *dst;
        int sample;
        int ch[3];  // channel 0, 1, 2 (Y, U, V or R, G, B)
    };
    const flat_case cases[] = {
        {"YUGp", 65535, {65535, 32768, 32833}}, {"RGB6", 65535, {65535, 65489, 65535}},
        {"YUGp", 0, {0, 32768, 32768}},         {"RGB6", 0, {0, 0, 0}},
        {"YU8p", 255, {255, 128, 128}},         {"BGR4", 255, {255, 255, 255}},
        {"BGR3", 255, {255, 255, 255}},         {"YU8p", 0, {0, 128, 128}},
        {"BGR4", 0, {0, 0, 0}},                 {"BGR3", 0, {0, 0, 0}},
    };
    for (const flat_case &fc : cases)
        for (int w : {6, 14, 26, 40}) {
            KORVAN_CASE(fc.dst << " sample " << fc.sample << " width " << w);
            const uint32_t code = KORVAN_FOURCC(fc.dst[0], fc.dst[1], fc.dst[2], fc.dst[3]);
            const bool eight = code != fourcc("YUGp") && code != fourcc("RGB6");
            const int h = 4, planes = code == fourcc("YUGp") || code == fourcc("YU8p") ? 3 : 1;
            const int pixel_bytes = code == fourcc("YUGp")   ? 2
                                    : code == fourcc("RGB6") ? 8
                                    : code == fourcc("YU8p") ? 1
                                    : code == fourcc("BGR4") ? 4
                                                             : 3;
            std::vector<uint8_t> src(size_t(w * h * 2));
            for (size_t i = 0; i < src.size(); i += 2) {
                if (eight) {
                    src[i] = src[i + 1] = uint8_t(fc.sample);
                } else {
                    src[i] = uint8_t(fc.sample);
                    src[i + 1] = uint8_t(fc.sample >> 8);
                }
            }
            std::vector<std::vector<uint8_t>> dst(size_t(planes), std::vector<uint8_t>(size_t(w * h * pixel_bytes), 0x5A));
            img_buffer d{}, s{};
            d.type = img_type{code, w, h, 0};
            for (int p = 0; p < planes; ++p) d.planes[p] = img_plane{dst[size_t(p)].data(), w * pixel_bytes};
            s.type = img_type{eight ? fourcc("GBRG") : fourcc("BA16"), w, h, 0};
            s.planes[0] = img_plane{src.data(), w * (eight ? 1 : 2)};
            const color_params params = korvan_host::neutral_color_params();
            korvan_test::select<demosaic_hq_fn>(korvan_slot_demosaic_hq, code, s.type.fourcc, w, h)(&d, &s, &params);
            for (int i = 0; i < w * h; ++i) {
                auto word = [&](int p, int at) { return dst[size_t(p)][size_t(at)] | dst[size_t(p)][size_t(at + 1)] << 8; };
                int got[4];
                if (code == fourcc("YUGp"))
                    for (int c = 0; c < 3; ++c) got[c] = word(c, 2 * i);
                else if (code == fourcc("RGB6"))
                    for (int c = 0; c < 4; ++c) got[c < 3 ? 2 - c : 3] = word(0, 8 * i + 2 * c);
                else if (code == fourcc("YU8p"))
                    for (int c = 0; c < 3; ++c) got[c] = dst[size_t(c)][size_t(i)];
                else
                    for (int c = 0; c < pixel_bytes; ++c) got[c < 3 ? 2 - c : 3] = dst[0][size_t(pixel_bytes * i + c)];
                for (int c = 0; c < 3; ++c) ASSERT_EQ(got[c], fc.ch[c]) << "pixel " << i << " channel " << c;
                if (code == fourcc("RGB6") || code == fourcc("BGR4")) {
                    ASSERT_EQ(got[3], code == fourcc("RGB6") ? 65535 : 255) << "pixel " << i;
                }
            }
        }
}

// Results beyond the integer range saturate: a huge red gain makes red the
// maximum (not black, as a plain conversion's 0x80000000 would) and green
// and blue, pulled far below 0 by the matrix's small negative terms, 0; an
// infinite hue makes chroma NaN, which gives 0.
TEST(DemosaicHq, ResultsBeyondTheRangeSaturate) {
    struct extreme_case {
        const char *dst;
        float gain_r, hue;
        int sample;
        int ch[3];
    };
    const extreme_case cases[] = {
        {"BGR4", 1e10f, 0.0f, 255, {255, 0, 0}},
        {"RGB6", 1e10f, 0.0f, 65535, {65535, 0, 0}},
        {"YU8p", 1.0f, INFINITY, 200, {200, 0, 0}},
        {"YUGp", 1.0f, INFINITY, 40000, {40000, 0, 0}},
    };
    for (const extreme_case &c : cases) {
        KORVAN_CASE(c.dst);
        const uint32_t code = KORVAN_FOURCC(c.dst[0], c.dst[1], c.dst[2], c.dst[3]);
        const bool eight = c.dst[2] == '8' || c.dst[3] == '4';
        const int w = 24, h = 4, n = w * h;
        std::vector<uint16_t> src16(size_t(n), uint16_t(c.sample));
        std::vector<uint8_t> src8(size_t(n), uint8_t(c.sample));
        const bool planar = c.dst[0] == 'Y';
        const int pixel_bytes = planar ? (eight ? 1 : 2) : (eight ? 4 : 8);
        std::vector<std::vector<uint8_t>> dst(planar ? 3 : 1, std::vector<uint8_t>(size_t(n * pixel_bytes)));
        img_buffer d{}, s{};
        d.type = img_type{code, w, h, 0};
        for (size_t p = 0; p < dst.size(); ++p) d.planes[p] = img_plane{dst[p].data(), w * pixel_bytes};
        s.type = img_type{eight ? fourcc("RGGB") : fourcc("RG16"), w, h, 0};
        s.planes[0] = eight ? img_plane{src8.data(), w} : img_plane{reinterpret_cast<uint8_t *>(src16.data()), 2 * w};
        color_params params = korvan_host::neutral_color_params();
        params.gain_r = c.gain_r;
        params.hue = c.hue;
        korvan_test::select<demosaic_hq_fn>(korvan_slot_demosaic_hq, code, s.type.fourcc, w, h)(&d, &s, &params);
        for (int i = 0; i < n; ++i)
            for (int ch = 0; ch < 3; ++ch) {
                // Packed: B, G, R in memory; planar: plane = channel.
                const uint8_t *at = planar ? &dst[size_t(ch)][size_t(i * pixel_bytes)]
                                           : &dst[0][size_t(i * pixel_bytes + (2 - ch) * (eight ? 1 : 2))];
                const int v = eight ? at[0] : at[0] | at[1] << 8;
                ASSERT_EQ(v, c.ch[ch]) << "pixel " << i << " channel " << ch;
            }
    }
}

// An unsupported destination format writes nothing, even when called
// directly (the selector never returns the transform for it).
TEST(DemosaicHq, OtherDestinationWritesNothing) {
    const demosaic_hq_fn fn =
        korvan_test::select<demosaic_hq_fn>(korvan_slot_demosaic_hq, fourcc("RGB6"), fourcc("RG16"), 16, 4);
    ASSERT_NE(fn, nullptr);
    std::vector<uint8_t> src(16 * 4 * 2, 0x80), dst(16 * 4 * 8, 0x5A);
    img_buffer d{}, s{};
    d.type = img_type{fourcc("BGR4"), 16, 4, 0};
    d.planes[0] = img_plane{dst.data(), 16 * 8};
    s.type = img_type{fourcc("RG16"), 16, 4, 0};
    s.planes[0] = img_plane{src.data(), 32};
    const color_params params = korvan_host::neutral_color_params();
    fn(&d, &s, &params);
    for (uint8_t b : dst) ASSERT_EQ(b, 0x5A);
}

}  // namespace
