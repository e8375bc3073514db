// Planar YUV to packed RGB (slot 6): every conversion against a scalar model
// of its per-pixel formula, byte for byte, over the widths that change the
// code path, pitch signs, store variants and guarded planes.
#include <string.h>

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "formats/formats.h"
#include "tests/models/yuv_to_rgb_model.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/module.h"
#include "tests/support/named_case.h"
#include "yuv_to_rgb/yuv_to_rgb.h"

namespace {

using korvan::fourcc;
using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;

using korvan_model::model16;
using korvan_model::model8;
using korvan_model::model_yuv16_bgr3;
using korvan_model::model_yuv16_bgr4;
using korvan_model::model_yuv16_rgb6;
using korvan_model::model_yuv8_bgr3;
using korvan_model::model_yuv8_bgr4;
using korvan_model::rgb_value;

struct conversion {
    const char *name;
    uint32_t dst_fourcc, src_fourcc;
    int sample_bytes, pixel_bytes;
    int min_width;  // the selector's minimum
    void (*model)(const uint8_t *y, const uint8_t *u, const uint8_t *v, uint8_t *out);
};

// StreamingAndPlainVariantsWriteTheSameBytes takes entries 2 and 3 by index, so new conversions
// belong at the end.
const conversion conversions[] = {
    {"yuv16_to_bgr4", fourcc("BGR4"), fourcc("YUGp"), 2, 4, 1, model_yuv16_bgr4},
    {"yuv16_to_bgr3", fourcc("BGR3"), fourcc("YUGp"), 2, 3, 1, model_yuv16_bgr3},
    {"yuv16_to_rgb6", fourcc("RGB6"), fourcc("YUGp"), 2, 8, 1, model_yuv16_rgb6},
    {"yuv8_to_bgr4", fourcc("BGR4"), fourcc("YU8p"), 1, 4, 16, model_yuv8_bgr4},
    {"yuv8_to_bgr3", fourcc("BGR3"), fourcc("YU8p"), 1, 3, 16, model_yuv8_bgr3},
};

// ---- Frames on guarded planes -------------------------------------------

// page_rows: every row on pages of its own; packed_odd: packed rows at a
// pitch of row bytes + 3 (odd, so 16-bit rows start at odd addresses too);
// packed_aligned: packed rows at an odd multiple of 16 bytes.
enum class pitch_kind { page_rows, packed_odd, packed_aligned };

struct plane_case {
    int sign;
    guard_side side;
    pitch_kind pitch;
    int outer_rows;
};

// Gives each plane its own placement, so that pitch signs and alignments can differ within one
// call. Tests take entries 0, 2 and 3 of the table by index, and entry 3 must keep an aligned
// destination for the streaming functions.
struct layout {
    const char *name;
    plane_case dst, y, u, v;
};

constexpr guard_side after = guard_side::after_row, before = guard_side::before_row;
constexpr pitch_kind page_rows = pitch_kind::page_rows, packed_odd = pitch_kind::packed_odd,
                     packed_aligned = pitch_kind::packed_aligned;

// The destination layouts pick both store variants: rows beginning after a
// guard page, or packed at a multiple of 16 from an aligned start, pass the
// alignment test; rows ending at a guard page pass it only when their byte
// count is a multiple of 16; an aligned row 0 with an odd pitch fails it.
const layout layouts[] = {
    {"rows end at a guard page", {+1, after, page_rows, 1}, {+1, after, page_rows, 0},
     {+1, after, page_rows, 0}, {+1, after, page_rows, 0}},
    {"rows begin after a guard page, bottom-up", {-1, before, page_rows, 1}, {-1, before, page_rows, 0},
     {-1, before, page_rows, 0}, {-1, before, page_rows, 0}},
    {"packed, mixed pitch signs", {+1, after, packed_odd, 2}, {-1, before, packed_odd, 0},
     {+1, after, page_rows, 0}, {-1, after, packed_odd, 0}},
    {"aligned odd multiple of 16, bottom-up", {-1, before, packed_aligned, 0}, {+1, before, page_rows, 0},
     {-1, after, page_rows, 0}, {+1, before, packed_odd, 0}},
    {"aligned odd multiple of 16, top-down", {+1, before, packed_aligned, 1}, {-1, after, page_rows, 0},
     {+1, before, packed_odd, 0}, {-1, before, page_rows, 0}},
    {"aligned pitch, start off by the row's end", {+1, after, packed_aligned, 0}, {+1, after, packed_odd, 0},
     {-1, before, page_rows, 0}, {+1, after, page_rows, 0}},
    {"aligned start, odd pitch", {+1, before, packed_odd, 0}, {-1, after, packed_odd, 0},
     {+1, after, packed_aligned, 0}, {-1, before, packed_aligned, 0}},
};

guarded_plane make_plane(const plane_case &c, size_t row_bytes, int rows) {
    int32_t pitch = 0;
    if (c.pitch == pitch_kind::packed_odd) pitch = int32_t(row_bytes) + 3;
    // The smallest odd multiple of 16 that holds the row: 16 bytes give 31 / 32 * 32 + 16 = 16,
    // and 17 bytes give 32 / 32 * 32 + 16 = 48. From an aligned start, rows then alternate between
    // 32-byte aligned and only 16-byte aligned addresses.
    if (c.pitch == pitch_kind::packed_aligned) pitch = int32_t(((row_bytes + 15) / 32) * 32 + 16);
    return guarded_plane(plane_options{row_bytes, rows, c.sign, c.side, c.outer_rows, pitch});
}

img_buffer buffer_of(uint32_t code, int32_t width, int32_t height, img_plane p0, img_plane p1 = {},
                     img_plane p2 = {}) {
    img_buffer b;
    memset(&b, 0, sizeof b);
    // The last field gets a conspicuous value rather than zero, so a conversion that depended on
    // it would be likelier to fail.
    b.type = img_type{code, width, height, 0xDEADBEEFu};
    b.flags = 0xFFFFFFFFu;  // ignored by slot 6
    b.planes[0] = p0;
    b.planes[1] = p1;
    b.planes[2] = p2;
    // Static, because the returned buffer keeps its address after this function ends.
    static uint8_t unused_plane;
    b.planes[3] = img_plane{&unused_plane, -7};
    return b;
}

// A frame of one conversion: three random source planes and a destination
// filled with other random bytes.
struct frame {
    const conversion &conv;
    int width, height;
    // These own the memory that dst_buffer and src_buffer point to, so the frame must outlive the
    // call that uses them.
    guarded_plane dst, y, u, v;

    // All three source planes get the full width and height, as there is one u and one v sample
    // for each pixel.
    frame(const conversion &c, const layout &l, int w, int h, uint64_t seed)
        : conv(c),
          width(w),
          height(h),
          dst(make_plane(l.dst, size_t(w) * size_t(c.pixel_bytes), h)),
          y(make_plane(l.y, size_t(w) * size_t(c.sample_bytes), h)),
          u(make_plane(l.u, size_t(w) * size_t(c.sample_bytes), h)),
          v(make_plane(l.v, size_t(w) * size_t(c.sample_bytes), h)) {
        y.fill_random(seed);
        u.fill_random(seed + 1);
        v.fill_random(seed + 2);
        dst.fill_random(seed + 3);
        // Taken after the fill, since changed_outside_rows compares against this state; a test
        // that refills dst takes a new snapshot.
        dst.snapshot();
    }

    img_buffer dst_buffer() const { return buffer_of(conv.dst_fourcc, width, height, dst.plane()); }
    img_buffer src_buffer() const {
        return buffer_of(conv.src_fourcc, width, height, y.plane(), u.plane(), v.plane());
    }

    // Runs the model over the source planes as they are now and packs the pixels row 0 first
    // without padding, the layout that contents() is compared in. The tests call it after the
    // conversion, which is why check_frame also verifies that the sources did not change.
    std::vector<uint8_t> expected() const {
        std::vector<uint8_t> out(size_t(width) * size_t(height) * size_t(conv.pixel_bytes));
        uint8_t *o = out.data();
        for (int r = 0; r < height; ++r)
            for (int x = 0; x < width; ++x, o += conv.pixel_bytes) {
                const size_t s = size_t(x) * size_t(conv.sample_bytes);
                conv.model(y.row(r) + s, u.row(r) + s, v.row(r) + s, o);
            }
        return out;
    }

    // With both the start and the pitch a multiple of 16, every row is aligned. The mask works for
    // negative pitches too: -48 & 15 is 0.
    bool aligned_destination() const {
        return (uintptr_t(dst.data()) & 15) == 0 && (dst.pitch() & 15) == 0;
    }
};

// Returns null when the selector refuses the size, so callers either check the result or use a
// width of at least min_width.
yuv_to_rgb_fn selected(const conversion &c, int width, int height) {
    return korvan_test::select<yuv_to_rgb_fn>(6, c.dst_fourcc, c.src_fourcc, width, height);
}

// Reports the first differing byte as row, pixel and byte of the pixel.
::testing::AssertionResult same_pixels(const std::vector<uint8_t> &got, const std::vector<uint8_t> &want,
                                       int width, int pixel_bytes) {
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    // With 17 pixels of 4 bytes a row has 68 bytes, so byte 75 is reported as row 1, pixel 7 / 4 =
    // 1, byte 75 % 4 = 3.
    const size_t row_bytes = size_t(width) * size_t(pixel_bytes);
    for (size_t i = 0; i < got.size(); ++i)
        if (got[i] != want[i])
            return ::testing::AssertionFailure()
                   << "row " << i / row_bytes << " pixel " << (i % row_bytes) / size_t(pixel_bytes) << " byte "
                   << i % size_t(pixel_bytes) << ": got " << int(got[i]) << ", model " << int(want[i]);
    return ::testing::AssertionSuccess();
}

void check_frame(const conversion &c, const layout &l, int width, int height, uint64_t seed) {
    frame f(c, l, width, height, seed);
    // Copies from before the call show a write into a source plane, which would also spoil the
    // expected pixels computed later.
    const std::vector<uint8_t> y0 = f.y.contents(), u0 = f.u.contents(), v0 = f.v.contents();
    yuv_to_rgb_fn fn = selected(c, width, height);
    // A failed assertion here leaves only this function, so the calling test checks HasFailure
    // itself.
    ASSERT_NE(fn, nullptr);
    fn(f.dst_buffer(), f.src_buffer());
    EXPECT_TRUE(same_pixels(f.dst.contents(), f.expected(), width, c.pixel_bytes));
    EXPECT_EQ(f.dst.changed_outside_rows(), 0u);
    EXPECT_TRUE(f.y.contents() == y0 && f.u.contents() == u0 && f.v.contents() == v0) << "source changed";
}

// Widths around every change of path: 16-bit per-pixel rows and tails
// (1..9), 16-bit finishing steps (12, 13, 15, 17), 8-bit finishing steps
// (17, 31, 63, 65, 100, 127) and the 64-pixel steps of the streaming 8-bit
// variant (64, 65, 100, 127, 128, 200, 1000).
const int widths[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 15, 16, 17, 31, 63, 64, 65, 100, 127, 128, 200, 1000};

TEST(YuvToRgb, MatchesModelOnEveryPathAndLayout) {
    // Each frame gets its own seed: 3 conversions x 7 layouts x 23 widths plus 2 x 7 x 11 make 637
    // frames, the second part being the 8-bit conversions, which start at width 16.
    uint64_t seed = 1;
    for (const conversion &c : conversions)
        for (const layout &l : layouts)
            for (int width : widths) {
                if (width < c.min_width) continue;
                KORVAN_CASE(c.name << ", " << l.name << ", width " << width);
                check_frame(c, l, width, 3, seed++);
                if (::testing::Test::HasFailure()) return;
            }
}

TEST(YuvToRgb, LayoutsReachBothStoreVariants) {
    // The layouts above are meant to exercise both variants; check that
    // they do for the widths where it matters.
    for (const conversion &c : conversions) {
        if (c.pixel_bytes == 3) continue;
        bool aligned = false, unaligned = false;
        for (const layout &l : layouts)
            for (int width : {17, 100}) {
                // The frame is built only for the addresses of its destination; no conversion
                // runs. Width 17 gives row sizes that are no multiple of 16 (68 or 136 bytes),
                // width 100 gives 400 or 800, which are.
                frame f(c, l, width, 2, 0);
                (f.aligned_destination() ? aligned : unaligned) = true;
            }
        EXPECT_TRUE(aligned && unaligned) << c.name;
    }
}

TEST(YuvToRgb, TallerFramesWithExtremeSamples) {
    // Sources made only of 0, full scale and the chroma centre exercise the
    // clamps of every channel on every row.
    for (const conversion &c : conversions) {
        KORVAN_CASE(c.name);
        frame f(c, layouts[2], 37, 9, 99);
        korvan_test::test_rng rng(5);
        const int top = c.sample_bytes == 2 ? 65535 : 255, centre = (top + 1) / 2;
        // The neighbours of the extremes and of the centre catch a clamp or offset that is off by
        // one. The 6 in rng.below has to match the number of entries.
        const int values[] = {0, top, centre, centre - 1, 1, top - 1};
        for (guarded_plane *p : {&f.y, &f.u, &f.v})
            for (int r = 0; r < f.height; ++r)
                for (int x = 0; x < f.width; ++x) {
                    const int s = values[rng.below(6)];
                    uint8_t *q = p->row(r) + x * c.sample_bytes;
                    // Low byte first, as 16-bit samples lie in memory: 32768 is stored as 0x00,
                    // 0x80.
                    q[0] = uint8_t(s);
                    if (c.sample_bytes == 2) q[1] = uint8_t(s >> 8);
                }
        // Called without a null check: width 37 is above each conversion's minimum.
        selected(c, f.width, f.height)(f.dst_buffer(), f.src_buffer());
        EXPECT_TRUE(same_pixels(f.dst.contents(), f.expected(), f.width, c.pixel_bytes));
        EXPECT_EQ(f.dst.changed_outside_rows(), 0u);
    }
}

TEST(YuvToRgb, EveryChromaValueMatchesModel) {
    // 65536 pixels that take every chroma value. 8-bit: U = column and
    // V = row of a 256 x 256 frame, Y = 3 U + 5 V (mod 256), so that B and R,
    // which depend on (Y, U) and (Y, V) alone, meet every pair and G every
    // (U, V). 16-bit: U takes every value along the frame, V every value in
    // another order, Y the ends and middle of the range.
    const int lumas16[] = {0, 1, 255, 16384, 32767, 32768, 32769, 49152, 65280, 65534, 65535};
    for (const conversion &c : conversions) {
        KORVAN_CASE(c.name);
        const bool wide = c.sample_bytes == 2;
        frame f(c, layouts[2], wide ? 512 : 256, wide ? 128 : 256, 21);
        for (int r = 0; r < f.height; ++r)
            for (int x = 0; x < f.width; ++x) {
                const int i = r * f.width + x;
                const int y = wide ? lumas16[(x + r) % 11] : (3 * x + 5 * r) & 255;
                const int u = wide ? i : x, v = wide ? int((uint32_t(i) * 40503u) & 65535u) : r;
                for (auto [p, s] : {std::pair{&f.y, y}, {&f.u, u}, {&f.v, v}}) {
                    uint8_t *q = p->row(r) + x * c.sample_bytes;
                    q[0] = uint8_t(s);
                    if (wide) q[1] = uint8_t(s >> 8);
                }
            }
        selected(c, f.width, f.height)(f.dst_buffer(), f.src_buffer());
        EXPECT_TRUE(same_pixels(f.dst.contents(), f.expected(), f.width, c.pixel_bytes));
    }
}

// ---- Worked values ------------------------------------------------------

struct worked_value {
    int depth;
    int y, u, v;
    int b, g, r;  // in the sample range of the depth
};

// With both chroma samples at the centre, 32768 or 128, the entries expect b = g = r = y. Those
// with a chroma sample at 0 or full scale drive at least one channel to the end of its range.
const worked_value worked_values[] = {
    {16, 0, 32768, 32768, 0, 0, 0},
    {16, 65535, 32768, 32768, 65535, 65535, 65535},
    {16, 32768, 65535, 32768, 65535, 21496, 32768},
    {16, 32768, 32768, 65535, 32768, 9372, 65535},
    {16, 32768, 0, 0, 0, 65535, 0},
    {16, 65535, 0, 0, 7537, 65535, 19563},
    {16, 1000, 40000, 30000, 13800, 488, 0},
    {8, 0, 128, 128, 0, 0, 0},
    {8, 255, 128, 128, 255, 255, 255},
    {8, 16, 128, 128, 16, 16, 16},
    {8, 128, 255, 128, 255, 84, 128},
    {8, 128, 128, 255, 128, 38, 255},
    {8, 128, 0, 0, 0, 255, 0},
    {8, 255, 0, 0, 33, 255, 79},
    {8, 100, 50, 200, 0, 76, 199},
};

// Expected bytes of one pixel of a conversion for a worked value.
std::vector<uint8_t> worked_bytes(const conversion &c, const worked_value &w) {
    // Three 16-bit channels, low byte first, then a fourth channel at full scale.
    if (c.pixel_bytes == 8)
        return {uint8_t(w.b), uint8_t(w.b >> 8), uint8_t(w.g), uint8_t(w.g >> 8),
                uint8_t(w.r), uint8_t(w.r >> 8), 0xFF, 0xFF};
    // An 8-bit channel from a 16-bit value is its high byte, cut off and not rounded: g = 21496
    // gives 83, though 21496 / 256 is about 83.97.
    const int shift = w.depth == 16 ? 8 : 0;
    std::vector<uint8_t> out = {uint8_t(w.b >> shift), uint8_t(w.g >> shift), uint8_t(w.r >> shift)};
    // The fourth byte depends on the source: 0 from 16-bit samples, 255 from 8-bit ones.
    if (c.pixel_bytes == 4) out.push_back(w.depth == 16 ? 0 : 255);
    return out;
}

// Checks each triple at up to three levels: the library's pixel function (16-bit only), the scalar
// model and whole conversions. Since the other tests rely on the model, the fixed numbers here tie
// it to known results.
TEST(YuvToRgb, WorkedValues) {
    for (const worked_value &w : worked_values) {
        KORVAN_CASE("(" << w.y << ", " << w.u << ", " << w.v << ")");
        if (w.depth == 16) {
            const korvan::bgr16 p = korvan::yuv16_pixel_to_bgr(uint16_t(w.y), uint16_t(w.u), uint16_t(w.v));
            EXPECT_EQ(p.b, w.b);
            EXPECT_EQ(p.g, w.g);
            EXPECT_EQ(p.r, w.r);
            const rgb_value m = model16(w.y, w.u, w.v);
            EXPECT_TRUE(m.b == w.b && m.g == w.g && m.r == w.r) << "16-bit model";
        } else {
            const rgb_value m = model8(w.y, w.u, w.v);
            EXPECT_TRUE(m.b == w.b && m.g == w.g && m.r == w.r) << "8-bit model";
        }
        // A row of 17 equal pixels goes through vector steps and the tail
        // or finishing step of every conversion of that depth.
        for (const conversion &c : conversions) {
            // Sample size times 8 is the depth, so a 16-bit triple goes to the three 2-byte
            // conversions and an 8-bit one to the other two.
            if (c.sample_bytes * 8 != w.depth) continue;
            frame f(c, layouts[0], 17, 1, 3);
            for (guarded_plane *p : {&f.y, &f.u, &f.v}) {
                const int s = p == &f.y ? w.y : p == &f.u ? w.u : w.v;
                for (int x = 0; x < 17; ++x) {
                    p->row(0)[x * c.sample_bytes] = uint8_t(s);
                    if (c.sample_bytes == 2) p->row(0)[x * 2 + 1] = uint8_t(s >> 8);
                }
            }
            selected(c, 17, 1)(f.dst_buffer(), f.src_buffer());
            const std::vector<uint8_t> want = worked_bytes(c, w);
            for (int x = 0; x < 17; ++x)
                EXPECT_EQ(std::vector<uint8_t>(f.dst.row(0) + x * c.pixel_bytes,
                                               f.dst.row(0) + (x + 1) * c.pixel_bytes),
                          want)
                    << c.name << " pixel " << x;
        }
    }
}

TEST(YuvToRgb, PixelFunctionMatchesModel) {
    korvan_test::test_rng rng(11);
    // The 65536^3 triples are too many to try, so a fixed seed draws 200000 of them; the assertion
    // stops at the first mismatch and prints it.
    for (int i = 0; i < 200000; ++i) {
        const int y = int(rng.below(65536)), u = int(rng.below(65536)), v = int(rng.below(65536));
        const korvan::bgr16 p = korvan::yuv16_pixel_to_bgr(uint16_t(y), uint16_t(u), uint16_t(v));
        const rgb_value m = model16(y, u, v);
        ASSERT_TRUE(p.b == m.b && p.g == m.g && p.r == m.r) << y << " " << u << " " << v;
    }
}

// ---- Store variants -----------------------------------------------------

struct variant_pair {
    // Supplies the sizes, formats and model for both functions, so it must describe the same
    // conversion as they do.
    const conversion &conv;
    void(KORVAN_CDECL *stream)(img_buffer, img_buffer);
    void(KORVAN_CDECL *plain)(img_buffer, img_buffer);
};

TEST(YuvToRgb, StreamingAndPlainVariantsWriteTheSameBytes) {
    const variant_pair pairs[] = {
        {conversions[0], korvan::yuv16_to_bgr4_stream, korvan::yuv16_to_bgr4_plain},
        {conversions[1], korvan::yuv16_to_bgr3_stream, korvan::yuv16_to_bgr3_plain},
        {conversions[2], korvan::yuv16_to_rgb6_stream, korvan::yuv16_to_rgb6_plain},
        {conversions[3], korvan::yuv8_to_bgr4_stream, korvan::yuv8_to_bgr4_plain},
        {conversions[4], korvan::yuv8_to_bgr3_stream, korvan::yuv8_to_bgr3_plain},
    };
    for (const variant_pair &p : pairs)
        for (int width : {1, 7, 8, 12, 16, 17, 64, 100, 191, 256}) {
            if (width < p.conv.min_width) continue;
            KORVAN_CASE(p.conv.name << ", width " << width);
            frame f(p.conv, layouts[3], width, 3, 7);
            ASSERT_TRUE(f.aligned_destination());
            p.stream(f.dst_buffer(), f.src_buffer());
            const std::vector<uint8_t> streamed = f.dst.contents();
            EXPECT_EQ(f.dst.changed_outside_rows(), 0u);
            f.dst.fill_random(8);
            f.dst.snapshot();
            p.plain(f.dst_buffer(), f.src_buffer());
            EXPECT_TRUE(same_pixels(streamed, f.dst.contents(), width, p.conv.pixel_bytes));
            EXPECT_TRUE(same_pixels(streamed, f.expected(), width, p.conv.pixel_bytes));
            EXPECT_EQ(f.dst.changed_outside_rows(), 0u);
        }
}

// ---- Empty and negative sizes -------------------------------------------

TEST(YuvToRgb, EmptyOrNegativeSizesTouchNothing) {
    struct size_case {
        int width, height;
    };
    // The pairs put a zero or negative value in either dimension and in both; width 16 with a zero
    // or negative height also meets the minimum width of the 8-bit conversions.
    const size_case sizes[] = {{0, 3}, {5, 0}, {0, 0}, {-1, 3}, {5, -2}, {-4, -4}, {16, 0}, {16, -1}};
    // Source planes of no rows: every byte near them is inaccessible.
    const plane_options no_rows{64, 0, +1, guard_side::after_row, 0, 0};
    guarded_plane y(no_rows), u(no_rows), v(no_rows);
    for (const conversion &c : conversions)
        for (const size_case &s : sizes) {
            yuv_to_rgb_fn fn = selected(c, s.width, s.height);
            if (fn == nullptr) {
                // A refusal is accepted only from conversions with a minimum width of 16; the
                // 16-bit ones must return a function that copes with the size.
                EXPECT_EQ(c.min_width, 16) << c.name << " refused " << s.width << "x" << s.height;
                continue;
            }
            // The destination has two real rows, so a stray write into them shows up as a changed
            // byte that can be reported.
            guarded_plane dst(plane_options{64, 2, +1, guard_side::after_row, 2, 0});
            dst.fill_random(4);
            dst.snapshot();
            const std::vector<uint8_t> before_call = dst.contents();
            fn(buffer_of(c.dst_fourcc, s.width, s.height, dst.plane()),
               buffer_of(c.src_fourcc, s.width, s.height, y.plane(), u.plane(), v.plane()));
            EXPECT_EQ(dst.contents(), before_call) << c.name << " " << s.width << "x" << s.height;
            EXPECT_EQ(dst.changed_outside_rows(), 0u);
        }
}

}  // namespace
