// Fast demosaic (slot 2) against a plain scalar model of its arithmetic and
// of its row walk, reached through the loaded module as a host reaches it.
// Sources and destinations live on guarded planes, so a read of a column or
// row the call may not touch, or a write past a destination row, faults or
// is counted.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "tests/models/demosaic_fast_model.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/module.h"
#include "tests/support/named_case.h"

namespace {

using korvan::fourcc;
using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;
using korvan_test::test_rng;

using korvan_model::bayer_code;
using korvan_model::bayer_codes;
using korvan_model::model_frame;

// ---- Calling the module on guarded planes --------------------------------

// A source of h rows plus row -1 and row h where the flags declare them
// readable; every other row, and the byte on the guarded side of each row,
// is on an inaccessible page.
struct guarded_source {
    guarded_plane plane;
    int top;  // plane row of buffer row 0
    guarded_source(int w, int h, uint32_t flags, int sign, guard_side side)
        : plane(plane_options{size_t(w), h + int(flags & 1) + int((flags >> 1) & 1), sign, side, 0, 0}),
          top(int(flags & 1)) {}
    const uint8_t *row(int r) const { return plane.row(r + top); }
    img_plane buffer_plane() const { return img_plane{plane.row(top), plane.pitch()}; }
};

// The parameter record at the end of an accessible page: reading byte 20
// faults.
struct guarded_params {
    guarded_plane plane{plane_options{sizeof(fast_demosaic_params), 1, +1, guard_side::after_row, 0, 0}};
    explicit guarded_params(const fast_demosaic_params &p) { memcpy(plane.row(0), &p, sizeof p); }
    const fast_demosaic_params *get() const {
        return reinterpret_cast<const fast_demosaic_params *>(plane.row(0));
    }
};

struct dest_layout {
    guard_side side;
    int32_t extra_pitch;  // -1: a page run per row; else packed, pitch = row bytes + extra
    bool pitch_to_16;     // packed pitch rounded up to a multiple of 16 (every row aligned)
};

plane_options dest_options(int row_bytes, int h, int sign, const dest_layout &l) {
    int32_t pitch = 0;
    if (l.extra_pitch >= 0) {
        pitch = row_bytes + l.extra_pitch;
        if (l.pitch_to_16) pitch = (pitch + 15) & ~15;
    }
    return plane_options{size_t(row_bytes), h, sign, l.side, 1, pitch};
}

img_buffer source_buffer(uint32_t code, int w, int h, uint32_t flags, img_plane plane) {
    img_buffer b;
    memset(&b, 0, sizeof b);
    b.type = img_type{code, w, h, 0xDEADBEEFu};
    b.flags = flags;
    b.planes[0] = plane;
    // Entries the transform must not look at.
    for (int k = 1; k < 4; ++k) b.planes[k] = img_plane{nullptr, -12345};
    return b;
}

img_buffer dest_buffer(img_plane plane) {
    img_buffer b;
    memset(&b, 0, sizeof b);
    // Only plane 0 counts; type and flags of the destination are ignored.
    b.type = img_type{fourcc("Y800"), 1, 1, 7};
    b.flags = 0xFFFFFFFFu;
    b.planes[0] = plane;
    return b;
}

demosaic_fast_fn select_fast(bool bgr4, uint32_t src_code, int w, int h) {
    return korvan_test::select<demosaic_fast_fn>(korvan_slot_demosaic_fast,
                                                 bgr4 ? fourcc("BGR4") : fourcc("BGR3"), src_code, w, h);
}

// ---- Random frames against the model -------------------------------------

struct walk_case {
    int w, h;
    uint32_t flags;
    int src_sign, dst_sign;
    guard_side src_side;
    dest_layout dst;
};

// Matrices at the edges of 16-bit exactness with byte coefficients: row
// sums of positive coefficients of 128 and of negative ones of -128, and
// the first steps beyond (a coefficient of 128, sums of 129 / -129).
const int16_t edge_matrices[][9] = {
    {127, 1, 0, -128, 0, 0, 64, 64, -128},
    {-64, -64, 127, 0, 0, 0, 100, 28, -128},
    {128, 0, 0, 0, 64, 0, 0, 0, 64},
    {127, 2, -128, 0, 64, 0, 0, 0, 64},
    {64, 0, 0, -127, -2, 127, 0, 0, 64},
};

// The matrices a call may bring, by the arithmetic they need.
enum class matrix_range {
    off,         // apply_matrix 0, random coefficients that must not matter
    small,       // -42..42: row sums within +-128, byte coefficients exact
    signed_byte, // -128..128: exact with byte coefficients or not
    byte_edges,  // edge_matrices
    wide,        // -2048..2048: sums beyond 16 bits
    extreme,     // int16 extremes
};

struct option_case {
    const char *name;
    matrix_range matrix;
    bool smooth;
};

const option_case option_cases[] = {
    {"no options", matrix_range::off, false},
    {"smoothing", matrix_range::off, true},
    {"small matrix", matrix_range::small, false},
    {"small matrix, smoothing", matrix_range::small, true},
    {"signed-byte matrix", matrix_range::signed_byte, false},
    {"signed-byte matrix, smoothing", matrix_range::signed_byte, true},
    {"byte-edge matrix", matrix_range::byte_edges, false},
    {"byte-edge matrix, smoothing", matrix_range::byte_edges, true},
    {"wide matrix", matrix_range::wide, false},
    {"wide matrix, smoothing", matrix_range::wide, true},
    {"extreme matrix", matrix_range::extreme, false},
    {"extreme matrix, smoothing", matrix_range::extreme, true},
};

// Parameters of one call: the option bytes are any nonzero value when on.
fast_demosaic_params random_params(const option_case &o, test_rng &rng) {
    fast_demosaic_params p;
    const size_t edges = sizeof edge_matrices / sizeof edge_matrices[0];
    for (int k = 0; k < 9; ++k) {
        switch (o.matrix) {
            case matrix_range::off:
            case matrix_range::wide: p.matrix[k] = int16_t(int(rng.below(4097)) - 2048); break;
            case matrix_range::small: p.matrix[k] = int16_t(int(rng.below(85)) - 42); break;
            case matrix_range::signed_byte: p.matrix[k] = int16_t(int(rng.below(257)) - 128); break;
            case matrix_range::byte_edges: break;
            case matrix_range::extreme: {
                const uint32_t pick = rng.below(4);
                p.matrix[k] = pick == 0 ? int16_t(32767) : pick == 1 ? int16_t(-32768) : int16_t(rng.next());
                break;
            }
        }
    }
    if (o.matrix == matrix_range::byte_edges) memcpy(p.matrix, edge_matrices[rng.below(uint32_t(edges))], sizeof p.matrix);
    p.apply_matrix = o.matrix == matrix_range::off ? 0 : uint8_t(1 + rng.below(255));
    p.smooth_green = o.smooth ? uint8_t(1 + rng.below(255)) : 0;
    return p;
}

void check_against_model(const walk_case &c, const bayer_code &code, bool bgr4, const option_case &o,
                         test_rng &rng) {
    KORVAN_CASE((bgr4 ? "BGR4 " : "BGR3 ") << code.name << ' ' << o.name << ' ' << c.w << 'x' << c.h
                                          << " flags " << c.flags << " src pitch sign " << c.src_sign
                                          << (c.src_side == guard_side::after_row ? " guard after" : " guard before")
                                          << " dst pitch sign " << c.dst_sign << " dst extra pitch "
                                          << c.dst.extra_pitch << (c.dst.pitch_to_16 ? " to 16" : ""));
    const int bpp = bgr4 ? 4 : 3;
    const uint32_t src_code = fourcc(code.name);
    demosaic_fast_fn fn = select_fast(bgr4, src_code, c.w, c.h);
    ASSERT_NE(fn, nullptr);

    guarded_source src(c.w, c.h, c.flags, c.src_sign, c.src_side);
    src.plane.fill_random(rng.next());
    guarded_plane dst(dest_options(bpp * c.w, c.h, c.dst_sign, c.dst));
    const fast_demosaic_params params = random_params(o, rng);
    guarded_params guarded(params);

    dst.fill_random(rng.next());
    dst.snapshot();
    fn(dest_buffer(dst.plane()), source_buffer(src_code, c.w, c.h, c.flags, src.buffer_plane()), guarded.get());

    const std::vector<uint8_t> expected =
        model_frame([&](int r) { return src.row(r); }, c.w, c.h, code, c.flags, params, bpp);
    const std::vector<uint8_t> got = dst.contents();
    ASSERT_EQ(got.size(), expected.size());
    for (size_t i = 0; i < got.size(); ++i)
        ASSERT_EQ(int(got[i]), int(expected[i]))
            << "row " << i / size_t(bpp * c.w) << " pixel " << i % size_t(bpp * c.w) / size_t(bpp) << " byte "
            << i % size_t(bpp);
    EXPECT_EQ(dst.changed_outside_rows(), 0u);
}

constexpr guard_side after = guard_side::after_row, before = guard_side::before_row;
constexpr dest_layout page_rows_after{after, -1, false};

// Widths around every change of the block structure (no full block, one,
// two, the extra block just fitting, odd right edges) and a few larger.
const int walk_widths[] = {18, 19, 20, 31, 32, 33, 34, 35, 48, 49, 50, 51, 64, 65, 97, 130, 255, 256};

// Colour order x options x output format x width, on rows that end at a
// guard page.
TEST(DemosaicFast, MatchesScalarModelForEveryOrderOptionAndWidth) {
    test_rng rng(20261222);
    for (const bayer_code &code : bayer_codes)
        for (const option_case &o : option_cases)
            for (bool bgr4 : {true, false})
                for (int w : walk_widths) {
                    check_against_model(walk_case{w, 3, 0, +1, +1, after, page_rows_after}, code, bgr4, o, rng);
                    if (HasFatalFailure()) return;
                }
}

// Readable-row flags, also with bits above bit 1 that must make no difference.
const uint32_t walk_flags[] = {0, 1, 2, 3, 4, 0xFFFFFFFCu, 0x80000001u, 0xFFFFFFFEu, 0xFFFFFFFFu};

// The row walk: flags x height x colour order x output format, at an even
// and an odd width.
TEST(DemosaicFast, MatchesScalarModelForEveryFlagAndHeight) {
    test_rng rng(17);
    const option_case &both = option_cases[3];
    for (uint32_t flags : walk_flags)
        for (int h : {2, 3, 4, 5, 6, 7})
            for (const bayer_code &code : bayer_codes)
                for (bool bgr4 : {true, false})
                    for (int w : {34, 35}) {
                        check_against_model(walk_case{w, h, flags, +1, +1, after, page_rows_after}, code, bgr4,
                                            both, rng);
                        if (HasFatalFailure()) return;
                    }
}

// Pitch signs, guard sides and destination layouts: rows ending or
// beginning at a guard page, packed pitches that mix aligned and unaligned
// row starts, packed pitches that keep every row aligned.
TEST(DemosaicFast, MatchesScalarModelForEveryPitchAndAlignment) {
    const dest_layout dests[] = {
        {after, -1, false}, {before, -1, false}, {before, 4, false},
        {after, 8, false},  {before, 0, true},   {after, 3, false},
    };
    test_rng rng(5);
    const option_case &both = option_cases[3];
    for (int src_sign : {+1, -1})
        for (guard_side src_side : {after, before})
            for (int dst_sign : {+1, -1})
                for (const dest_layout &d : dests)
                    for (bool bgr4 : {true, false})
                        for (int w : {18, 33, 64, 97}) {
                            check_against_model(walk_case{w, 5, 3, src_sign, dst_sign, src_side, d}, bayer_codes[2],
                                                bgr4, both, rng);
                            if (HasFatalFailure()) return;
                        }
}

// Wider rows and taller frames, fewer combinations.
TEST(DemosaicFast, MatchesScalarModelOnLargerFrames) {
    test_rng rng(7);
    const walk_case cases[] = {
        {1000, 9, 3, +1, -1, after, {before, 4, false}},
        {1001, 8, 0, -1, +1, before, {after, -1, false}},
        {517, 13, 1, +1, +1, after, {after, 12, false}},
        {642, 11, 2, -1, -1, before, {before, 0, true}},
    };
    for (const walk_case &c : cases)
        for (const bayer_code &code : bayer_codes)
            for (bool bgr4 : {true, false}) {
                check_against_model(c, code, bgr4, option_cases[11], rng);
                if (HasFatalFailure()) return;
            }
}

// ---- Worked values ---------------------------------------------------------

struct uniform_case {
    uint8_t value;
    bool apply_matrix;
    int16_t matrix[9];
    uint8_t b, g, r;
};

const uniform_case uniform_cases[] = {
    {0, false, {0}, 0, 0, 0},
    {100, false, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 100, 100, 100},  // matrix ignored when off
    {255, false, {0}, 255, 255, 255},
    {77, true, {64, 0, 0, 0, 64, 0, 0, 0, 64}, 77, 77, 77},  // identity
    {100, true, {80, 10, -20, 0, 64, 0, 30, 40, 20}, 140, 100, 109},
    {200, true, {-64, 0, 0, 0, 100, 0, 0, 0, 64}, 200, 255, 0},
    // Sums beyond 16 bits: exact, so bright stays bright and dark stays dark.
    {255, true, {129, 0, 0, -129, 0, 0, 0, 0, 129}, 255, 0, 255},
    {255, true, {32767, 32767, 32767, -32768, -32768, -32768, 32767, -32767, 64}, 255, 0, 255},
    {1, true, {-32768, 0, 0, 0, 0, 32767, 0, 0, 0}, 0, 255, 0},
    // A positive sum of 129 against -128: 255 x (129 - 128) / 64 = 3.
    {255, true, {127, 2, -128, 0, 64, 0, 0, 0, 64}, 255, 255, 3},
    // The same with sums of 128 and -128.
    {255, true, {127, 1, -128, 0, 64, 0, 0, 0, 64}, 255, 255, 0},  // -512 and 511 clamp
    {3, true, {0, 0, 22, 0, 21, 0, -1, 0, 0}, 0, 0, 1},  // 66/64, 63/64, -3/64 rounds down
};

TEST(DemosaicFast, UniformFramesGiveTheWorkedValues) {
    for (const uniform_case &c : uniform_cases)
        for (bool bgr4 : {true, false})
            for (int w : {19, 34}) {
                KORVAN_CASE("value " << int(c.value) << " matrix "
                                                << c.apply_matrix << " bgr4 " << bgr4 << " width " << w);
                const int h = 3, bpp = bgr4 ? 4 : 3;
                guarded_source src(w, h, 0, +1, guard_side::after_row);
                src.plane.fill(c.value);
                guarded_plane dst(plane_options{size_t(bpp * w), h, +1, guard_side::after_row, 0, 0});
                dst.fill(0x5A);
                fast_demosaic_params params;
                memcpy(params.matrix, c.matrix, sizeof params.matrix);
                params.apply_matrix = c.apply_matrix;
                params.smooth_green = 1;
                select_fast(bgr4, fourcc("GRBG"), w, h)(
                    dest_buffer(dst.plane()), source_buffer(fourcc("GRBG"), w, h, 0, src.buffer_plane()),
                    &params);
                const std::vector<uint8_t> got = dst.contents();
                for (size_t i = 0; i < got.size(); i += size_t(bpp)) {
                    ASSERT_EQ(got[i], c.b) << "pixel " << i / size_t(bpp);
                    ASSERT_EQ(got[i + 1], c.g) << "pixel " << i / size_t(bpp);
                    ASSERT_EQ(got[i + 2], c.r) << "pixel " << i / size_t(bpp);
                    if (bgr4) {
                        ASSERT_EQ(got[i + 3], 255) << "pixel " << i / size_t(bpp);
                    }
                }
            }
}

// Green at one site of row 1 of a three-row "BA81" frame (row 1 has phase 2:
// green at even columns, red at odd ones), the rest of the frame flat.
struct green_site_case {
    const char *what;
    int x;  // column in row 1
    // Samples set around it: (row, column offset, value).
    struct sample {
        int row, dx, value;
    } samples[5];
    bool smooth;
    int green;
};

const green_site_case green_cases[] = {
    {"equal gradients at a chroma site", 5, {{1, -1, 10}, {1, 1, 20}, {0, 0, 30}, {2, 0, 40}, {1, 0, 90}}, false, 25},
    {"upper-left vs lower-left differ by 6", 8, {{1, 0, 100}, {0, -1, 104}, {0, 1, 106}, {2, -1, 110}, {2, 1, 200}}, true, 115},
    {"upper-left vs lower-left differ by 7", 8, {{1, 0, 100}, {0, -1, 104}, {0, 1, 106}, {2, -1, 111}, {2, 1, 200}}, true, 100},
    {"upper-left vs upper-right differ by 6", 8, {{1, 0, 100}, {0, -1, 104}, {0, 1, 110}, {2, -1, 104}, {2, 1, 200}}, true, 115},
    {"upper-left vs upper-right differ by 7", 8, {{1, 0, 100}, {0, -1, 104}, {0, 1, 111}, {2, -1, 104}, {2, 1, 200}}, true, 100},
    {"smoothing off", 8, {{1, 0, 100}, {0, -1, 104}, {0, 1, 106}, {2, -1, 110}, {2, 1, 200}}, false, 100},
};

TEST(DemosaicFast, GreenAtSingleSitesGivesTheWorkedValues) {
    const int w = 20, h = 3;
    for (const green_site_case &c : green_cases)
        for (bool bgr4 : {true, false}) {
            KORVAN_CASE(c.what << (bgr4 ? " BGR4" : " BGR3"));
            const int bpp = bgr4 ? 4 : 3;
            guarded_source src(w, h, 0, +1, guard_side::after_row);
            src.plane.fill(50);
            for (const auto &s : c.samples) src.plane.row(s.row)[c.x + s.dx] = uint8_t(s.value);
            guarded_plane dst(plane_options{size_t(bpp * w), h, +1, guard_side::before_row, 0, 0});
            fast_demosaic_params params{};
            params.smooth_green = c.smooth;
            select_fast(bgr4, fourcc("BA81"), w, h)(
                dest_buffer(dst.plane()), source_buffer(fourcc("BA81"), w, h, 0, src.buffer_plane()), &params);
            EXPECT_EQ(int(dst.row(1)[bpp * c.x + 1]), c.green);
        }
}

}  // namespace
