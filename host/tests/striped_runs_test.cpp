// The runner against the real module: a frame cut into stripes and run on
// several threads gives the same bytes as one call on the whole frame, for
// every accepted pair of every slot the module offers, random sizes and
// stripe counts from 2 up to stripes of the minimum height. Sources are
// guarded planes, so a stripe that reads beyond what its flags allow
// faults.
#include <string.h>

#include <atomic>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/format_registry.h"
#include "host/korvan_host.h"
#include "tests/support/guarded_plane.h"

namespace {

using korvan_host::runner;
using korvan_test::guard_side;
using korvan_test::guarded_plane;
using korvan_test::plane_options;
using korvan_test::test_rng;

using korvan::format_info;
constexpr auto fcc = korvan::fourcc;

const format_info &info(uint32_t code) {
    const format_info &f = korvan::format_of(code);
    if (!korvan::is_transform_format(f)) abort();
    return f;
}

// Every pair the selectors accept, with the smallest size they accept.
struct pair_case {
    int slot;
    uint32_t src, dst;
    int min_width, min_height;
    bool even_sizes;
};

std::vector<pair_case> accepted_pairs() {
    std::vector<pair_case> pairs;
    const uint32_t bayer8[] = {fcc("BA81"), fcc("GBRG"), fcc("GRBG"), fcc("RGGB")};
    const uint32_t bayer16[] = {fcc("BG16"), fcc("GB16"), fcc("BA16"), fcc("RG16")};
    for (uint32_t s : bayer8)
        for (uint32_t d : {fcc("YU8p"), fcc("BGR4"), fcc("BGR3")}) pairs.push_back({1, s, d, 6, 4, true});
    for (uint32_t s : bayer16)
        for (uint32_t d : {fcc("YUGp"), fcc("RGB6")}) pairs.push_back({1, s, d, 6, 4, true});
    for (uint32_t s : bayer8)
        for (uint32_t d : {fcc("BGR3"), fcc("BGR4")}) pairs.push_back({2, s, d, 18, 2, false});
    pairs.push_back({3, fcc("Y16 "), fcc("Y16 "), 8, 1, false});
    pairs.push_back({3, fcc("YUGp"), fcc("YUGp"), 8, 1, false});
    pairs.push_back({3, fcc("Y800"), fcc("Y800"), 32, 1, false});
    pairs.push_back({3, fcc("YU8p"), fcc("YU8p"), 32, 1, false});
    for (uint32_t d : {fcc("BGR4"), fcc("BGR3"), fcc("RGB6")}) pairs.push_back({6, fcc("YUGp"), d, 1, 1, false});
    for (uint32_t d : {fcc("BGR4"), fcc("BGR3")}) pairs.push_back({6, fcc("YU8p"), d, 16, 1, false});
    return pairs;
}

// Parameters of every slot, random.
struct call_params {
    color_params color;
    fast_demosaic_params fast;
    int32_t sharpen_level, denoise_strength;
};

float uniform(test_rng &rng, float lo, float hi) { return lo + (hi - lo) * float(rng.below(1u << 20)) / float(1u << 20); }

call_params random_params(test_rng &rng) {
    call_params p;
    memset(&p, 0, sizeof p);
    for (auto &row : p.color.color_matrix)
        for (float &v : row) v = uniform(rng, -1.5f, 2.0f);
    p.color.color_matrix_enabled = uint8_t(rng.below(2));
    p.color.contrast = uniform(rng, -2.5f, 2.5f);
    p.color.brightness = uniform(rng, -1.2f, 1.2f);
    p.color.saturation = uniform(rng, 0.0f, 2.0f);
    p.color.hue = uniform(rng, -1.0f, 1.0f);
    p.color.gain_r = uniform(rng, 0.0f, 3.0f);
    p.color.gain_g = uniform(rng, 0.0f, 3.0f);
    p.color.gain_b = uniform(rng, 0.0f, 3.0f);
    for (int16_t &m : p.fast.matrix) m = int16_t(int(rng.below(301)) - 120);
    p.fast.apply_matrix = uint8_t(rng.below(2));
    p.fast.smooth_green = uint8_t(rng.below(2));
    p.sharpen_level = int32_t(rng.below(19)) - 2;
    p.denoise_strength = int32_t(rng.below(34)) - 3;
    return p;
}

// The planes of one image, on guarded memory: packed rows at a random
// pitch and sign, the block ending at a guard page after the last row in
// memory or beginning right at one before the first. outer_rows readable
// rows on each side (for a frame whose own flags declare them).
struct image {
    int32_t width, height;
    uint32_t fourcc;
    std::vector<std::unique_ptr<guarded_plane>> planes;

    image(uint32_t code, int32_t w, int32_t h, int outer_rows, test_rng &rng) : width(w), height(h), fourcc(code) {
        const format_info &f = info(code);
        const size_t row_bytes = size_t(w) * size_t(f.pixel_bytes);
        for (int k = 0; k < f.planes; ++k) {
            plane_options o;
            o.row_bytes = row_bytes;
            o.rows = h;
            o.pitch_sign = rng.below(2) ? -1 : +1;
            o.side = rng.below(2) ? guard_side::before_row : guard_side::after_row;
            o.outer_rows = outer_rows;
            o.packed_pitch = int32_t(row_bytes + rng.below(3) * rng.below(40));
            planes.emplace_back(new guarded_plane(o));
        }
    }
    void fill(uint64_t seed) {
        for (auto &p : planes) p->fill_random(seed++);
    }
    img_buffer buffer(uint32_t flags) const {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = img_type{fourcc, width, height, 0};
        b.flags = flags;
        for (size_t k = 0; k < planes.size(); ++k) b.planes[k] = planes[k]->plane();
        return b;
    }
};

void call_whole(const pair_case &c, transform_fn fn, const img_buffer &d, const img_buffer &s, const call_params &p) {
    switch (c.slot) {
        case 1: reinterpret_cast<demosaic_hq_fn>(fn)(&d, &s, &p.color); break;
        case 2: reinterpret_cast<demosaic_fast_fn>(fn)(d, s, &p.fast); break;
        case 3: reinterpret_cast<plane_filter_fn>(fn)(d, s, p.sharpen_level, p.denoise_strength); break;
        default: reinterpret_cast<yuv_to_rgb_fn>(fn)(d, s); break;
    }
}

// t: the transform prepared beforehand, or null for the runner to ask.
korvan_host::status call_striped(runner &r, const pair_case &c, const img_buffer &d, const img_buffer &s,
                                 const call_params &p, const korvan_host::prepared_transform *t = nullptr) {
    switch (c.slot) {
        case 1: return t ? r.demosaic_hq(*t, d, s, p.color) : r.demosaic_hq(d, s, p.color);
        case 2: return t ? r.demosaic_fast(*t, d, s, p.fast) : r.demosaic_fast(d, s, p.fast);
        case 3:
            return t ? r.plane_filter(*t, d, s, p.sharpen_level, p.denoise_strength)
                     : r.plane_filter(d, s, p.sharpen_level, p.denoise_strength);
        default: return t ? r.yuv_to_rgb(*t, d, s) : r.yuv_to_rgb(d, s);
    }
}

korvan_host::status call_sunk(runner &r, const pair_case &c, const korvan_host::prepared_transform &t,
                              const img_buffer &d, const img_buffer &s, const call_params &p,
                              const korvan_host::stripe_sink &sink) {
    switch (c.slot) {
        case 1: return r.demosaic_hq(t, d, s, p.color, sink);
        case 2: return r.demosaic_fast(t, d, s, p.fast, sink);
        case 3: return r.plane_filter(t, d, s, p.sharpen_level, p.denoise_strength, sink);
        default: return r.yuv_to_rgb(t, d, s, sink);
    }
}

// A pass that copies every stripe, as the module left it, into a frame of
// packed planes of its own, and counts the times it saw each row.
struct copy_sink final : korvan_host::stripe_sink {
    copy_sink(rows where, const format_info &f, int32_t w, int32_t h)
        : stripe_sink(where), planes(f.planes), row_bytes(size_t(w) * size_t(f.pixel_bytes)),
          frame(size_t(f.planes), std::vector<uint8_t>(row_bytes * size_t(h))), seen(size_t(h), 0) {}
    void stripe_written(const img_buffer &b, int32_t first) const override {
        for (int32_t r = 0; r < b.type.height; ++r) {
            for (int k = 0; k < planes; ++k)
                memcpy(frame[size_t(k)].data() + (size_t(first) + size_t(r)) * row_bytes,
                       b.planes[k].data + intptr_t(r) * b.planes[k].pitch, row_bytes);
            ++seen[size_t(first + r)];  // stripes hold distinct rows
        }
    }
    int planes;
    size_t row_bytes;
    mutable std::vector<std::vector<uint8_t>> frame;
    mutable std::vector<int> seen;
};

const korvan_host::module &real_module() {
    static korvan_host::module m = [] {
        korvan_host::module mod;
        const korvan_host::status s = mod.load(KORVAN_MODULE_FILE);
        if (!s.ok()) {
            fprintf(stderr, "%s\n", s.message().c_str());
            abort();
        }
        return mod;
    }();
    return m;
}

korvan_host::prepared_transform prepared(const pair_case &c, int32_t w, int32_t h) {
    return real_module().prepare(c.slot, img_type{c.dst, w, h, 0}, img_type{c.src, w, h, 0});
}

std::string name_of(uint32_t code) {
    return std::string{char(code), char(code >> 8), char(code >> 16), char(code >> 24)};
}

TEST(StripedRuns, EqualWholeFrameRunsOnEverySlot) {
    test_rng rng(20261223);
    runner few(real_module(), 3);
    runner many(real_module(), korvan_host::hardware_threads() < 6 ? 6 : korvan_host::hardware_threads());
    // Frame flags: a whole frame, or a frame that is itself a stripe of a
    // larger one; bits above bit 1 must pass through without effect.
    const uint32_t frame_flags[] = {0, 0, 1, 2, 3, 4, 0xFFFFFFFCu, 0xFFFFFFFFu};
    int slots_run[7] = {};
    for (const pair_case &c : accepted_pairs()) {
        for (int size = 0; size < 3; ++size) {
            int32_t w = c.min_width + int32_t(rng.below(size == 0 ? 4 : 260));
            int32_t h = c.min_height + int32_t(rng.below(size == 0 ? 8 : 60));
            if (c.even_sizes) w &= ~1, h &= ~1;
            const korvan_host::prepared_transform t = prepared(c, w, h);
            ASSERT_TRUE(t) << "slot " << c.slot << " refuses " << name_of(c.src) << " to " << name_of(c.dst)
                                   << " " << w << "x" << h;
            ++slots_run[c.slot];
            const uint32_t flags = frame_flags[rng.below(sizeof frame_flags / sizeof frame_flags[0])];
            const int outer = (flags & 3) ? 2 : 0;
            image src(c.src, w, h, outer, rng);
            src.fill(rng.next());
            image whole(c.dst, w, h, 0, rng), striped(c.dst, w, h, 0, rng);
            const uint64_t dst_seed = rng.next();
            whole.fill(dst_seed);
            const call_params params = random_params(rng);
            call_whole(c, t.fn, whole.buffer(0), src.buffer(flags), params);

            // Minimum-height stripes: as many as the frame allows.
            const unsigned min_rows = c.slot == 2 ? 2 : c.slot == 6 ? 1 : 4;
            for (unsigned stripes : {2u, 3u, 5u, unsigned(h) / min_rows, 200u}) {
                SCOPED_TRACE(testing::Message() << "slot " << c.slot << " " << name_of(c.src) << " to "
                                                << name_of(c.dst) << " " << w << "x" << h << " flags " << flags
                                                << " stripes " << stripes);
                runner &r = stripes % 2 ? few : many;
                r.set_stripes(stripes);
                striped.fill(dst_seed);
                for (auto &p : striped.planes) p->snapshot();
                const korvan_host::status s = call_striped(r, c, striped.buffer(0), src.buffer(flags), params,
                                                           stripes % 3 == 0 ? &t : nullptr);
                ASSERT_TRUE(s.ok()) << s.message();
                for (size_t k = 0; k < striped.planes.size(); ++k) {
                    ASSERT_TRUE(striped.planes[k]->contents() == whole.planes[k]->contents()) << "plane " << k;
                    ASSERT_EQ(striped.planes[k]->changed_outside_rows(), 0u) << "plane " << k;
                }
            }
        }
    }
    for (int slot : {1, 2, 3, 6}) EXPECT_GT(slots_run[slot], 0) << "slot " << slot << " never ran";
}

// A pass over every stripe, in the destination or in the runner's scratch
// rows, sees each row once and holds the bytes of a whole-frame call when
// it runs; in scratch the destination's planes are never touched.
TEST(StripedRuns, SinksSeeEveryRowOnceAsTheModuleWroteIt) {
    test_rng rng(20270104);
    runner one(real_module(), 1), several(real_module(), 5);
    for (const pair_case &c : accepted_pairs()) {
        int32_t w = c.min_width + int32_t(rng.below(200));
        int32_t h = c.min_height + int32_t(rng.below(70));
        if (c.even_sizes) w &= ~1, h &= ~1;
        const korvan_host::prepared_transform t = prepared(c, w, h);
        ASSERT_TRUE(t);
        const uint32_t flags = rng.below(2) ? 0 : 3;
        image src(c.src, w, h, flags ? 2 : 0, rng);
        src.fill(rng.next());
        image whole(c.dst, w, h, 0, rng), direct(c.dst, w, h, 0, rng);
        const call_params params = random_params(rng);
        call_whole(c, t.fn, whole.buffer(0), src.buffer(flags), params);
        for (const auto where : {korvan_host::stripe_sink::rows::in_place, korvan_host::stripe_sink::rows::scratch})
            for (unsigned stripes : {0u, 3u, 200u}) {
                SCOPED_TRACE(testing::Message() << "slot " << c.slot << " " << name_of(c.src) << " to "
                                                << name_of(c.dst) << " " << w << "x" << h << " stripes " << stripes
                                                << (where == korvan_host::stripe_sink::rows::scratch ? " scratch" : ""));
                runner &r = stripes == 3 ? one : several;
                r.set_stripes(stripes);
                // Limited to fewer threads than the runner has, now and then.
                r.use_threads(stripes == 200 ? 2 : 0);
                copy_sink sink(where, info(c.dst), w, h);
                direct.fill(7);
                std::vector<std::vector<uint8_t>> before;
                for (auto &p : direct.planes) {
                    p->snapshot();
                    before.push_back(p->contents());
                }
                img_buffer d = direct.buffer(0);
                if (where == korvan_host::stripe_sink::rows::scratch)
                    for (img_plane &p : d.planes) p = img_plane{nullptr, 0};
                const korvan_host::status s = call_sunk(r, c, t, d, src.buffer(flags), params, sink);
                ASSERT_TRUE(s.ok()) << s.message();
                r.use_threads(0);
                for (int32_t y = 0; y < h; ++y) ASSERT_EQ(sink.seen[size_t(y)], 1) << "row " << y;
                for (size_t k = 0; k < whole.planes.size(); ++k) {
                    ASSERT_TRUE(sink.frame[k] == whole.planes[k]->contents()) << "plane " << k;
                    if (where == korvan_host::stripe_sink::rows::scratch) {
                        ASSERT_TRUE(direct.planes[k]->contents() == before[k]) << "plane " << k;
                        ASSERT_EQ(direct.planes[k]->changed_outside_rows(), 0u) << "plane " << k;
                    } else {
                        ASSERT_TRUE(direct.planes[k]->contents() == whole.planes[k]->contents()) << "plane " << k;
                        ASSERT_EQ(direct.planes[k]->changed_outside_rows(), 0u) << "plane " << k;
                    }
                }
            }
    }
}

// The packed-rows pass: red first and three channels out of what the
// module writes, against a plain model of the same move on a whole frame.
TEST(StripedRuns, PackedRowsSinkReordersAndNarrows) {
    test_rng rng(4);
    runner r(real_module(), 4);
    r.set_stripes(9);
    const struct {
        pair_case c;
        bool red_first, three;
    } cases[] = {
        {{2, fcc("RGGB"), fcc("BGR3"), 18, 2, false}, true, false},
        {{2, fcc("BA81"), fcc("BGR4"), 18, 2, false}, true, false},
        {{2, fcc("GRBG"), fcc("BGR4"), 18, 2, false}, false, true},
        {{1, fcc("RG16"), fcc("RGB6"), 6, 4, true}, false, true},
        {{1, fcc("GB16"), fcc("RGB6"), 6, 4, true}, true, true},
        {{1, fcc("BG16"), fcc("RGB6"), 6, 4, true}, true, false},
        {{6, fcc("YU8p"), fcc("BGR4"), 16, 1, false}, true, true},
    };
    for (const auto &k : cases)
        for (const int32_t w : {18, 90, 93}) {
            const int32_t h = 40;
            if (w % 2 && k.c.even_sizes) continue;
            SCOPED_TRACE(testing::Message() << name_of(k.c.src) << " to " << name_of(k.c.dst) << " " << w
                                            << " wide, red first " << k.red_first << " three " << k.three);
            const korvan_host::prepared_transform t = prepared(k.c, w, h);
            ASSERT_TRUE(t);
            image src(k.c.src, w, h, 0, rng), whole(k.c.dst, w, h, 0, rng);
            src.fill(rng.next());
            const call_params params = random_params(rng);
            call_whole(k.c, t.fn, whole.buffer(0), src.buffer(0), params);
            const int sample = k.c.dst == fcc("RGB6") ? 2 : 1;
            const int in = k.c.dst == fcc("BGR3") ? 3 : 4, out = k.three ? 3 : in;
            const std::vector<uint8_t> module_rows = whole.planes[0]->contents();
            std::vector<uint8_t> want(size_t(w) * size_t(h) * size_t(out * sample));
            for (size_t px = 0; px < size_t(w) * size_t(h); ++px)
                for (int ch = 0; ch < out; ++ch) {
                    const int from = k.red_first && ch != 1 && ch != 3 ? 2 - ch : ch;
                    memcpy(&want[(px * size_t(out) + size_t(ch)) * size_t(sample)],
                           &module_rows[(px * size_t(in) + size_t(from)) * size_t(sample)], size_t(sample));
                }
            const int64_t pitch = int64_t(w) * out * sample + 6;
            std::vector<uint8_t> got(size_t(pitch) * size_t(h), 0xA5);
            const korvan_host::packed_rows_sink sink(got.data(), pitch, k.red_first, k.three);
            img_buffer d{};
            d.type = img_type{k.c.dst, w, h, 0};
            ASSERT_TRUE(call_sunk(r, k.c, t, d, src.buffer(0), params, sink).ok());
            for (int32_t y = 0; y < h; ++y) {
                const size_t n = size_t(w) * size_t(out * sample);
                ASSERT_EQ(memcmp(&got[size_t(y) * size_t(pitch)], &want[size_t(y) * n], n), 0) << "row " << y;
                for (size_t pad = n; pad < size_t(pitch); ++pad) ASSERT_EQ(got[size_t(y) * size_t(pitch) + pad], 0xA5);
            }
        }
}

// Destinations whose every row starts on a 16-byte boundary take the
// streaming-store paths, which AddressSanitizer does not see. Each row sits
// on pages of its own, against an inaccessible page right after its last
// byte (rows of a multiple of 16 bytes) or right before its first: a store
// past either end faults, one into the padding shows in the snapshot.
TEST(StripedRuns, AlignedDestinationsStayInsideTheirRows) {
    runner r(real_module(), 3);
    test_rng rng(20261225);
    for (const pair_case &c : accepted_pairs()) {
        const format_info &out = info(c.dst);
        for (guard_side side : {guard_side::after_row, guard_side::before_row}) {
            // A width whose rows are whole 16-byte blocks, beyond a vector step.
            int32_t w = c.min_width + int32_t(rng.below(120));
            while (size_t(w) * size_t(out.pixel_bytes) % 16 != 0 || (c.even_sizes && w % 2 != 0)) ++w;
            const int32_t h = c.min_height + 2 * int32_t(rng.below(6));
            SCOPED_TRACE(testing::Message() << "slot " << c.slot << " " << name_of(c.src) << " to " << name_of(c.dst)
                                            << " " << w << "x" << h
                                            << (side == guard_side::after_row ? " guard after" : " guard before"));
            image src(c.src, w, h, 0, rng);
            src.fill(rng.next());
            image whole(c.dst, w, h, 0, rng), aligned(c.dst, w, h, 0, rng);
            for (auto &p : aligned.planes) {
                plane_options o;
                o.row_bytes = size_t(w) * size_t(out.pixel_bytes);
                o.rows = h;
                o.side = side;
                p.reset(new guarded_plane(o));
            }
            const call_params params = random_params(rng);
            call_whole(c, prepared(c, w, h).fn, whole.buffer(0), src.buffer(0), params);
            aligned.fill(rng.next());
            for (auto &p : aligned.planes) p->snapshot();
            r.set_stripes(3);
            const korvan_host::status s = call_striped(r, c, aligned.buffer(0), src.buffer(0), params);
            ASSERT_TRUE(s.ok()) << s.message();
            for (size_t k = 0; k < aligned.planes.size(); ++k) {
                EXPECT_TRUE(aligned.planes[k]->contents() == whole.planes[k]->contents()) << "plane " << k;
                EXPECT_EQ(aligned.planes[k]->changed_outside_rows(), 0u) << "plane " << k;
            }
        }
    }
}

// Stripe plans for every slot: stripes cover the frame in order, Bayer
// stripes start on even rows, none is shorter than the neighbourhood unless
// the frame is, and as many stripes as asked for when the frame allows.
TEST(StripedRuns, StripePlansKeepTheirRules) {
    struct rule {
        int slot, align, min_rows;
    };
    const rule rules[] = {{1, 2, 4}, {2, 2, 2}, {3, 1, 4}, {6, 1, 1}};
    for (const rule &r : rules)
        for (int32_t h = 0; h <= 130; ++h)
            for (unsigned wanted : {0u, 1u, 2u, 3u, 4u, 7u, 16u, 33u, 64u, 1000u}) {
                SCOPED_TRACE(testing::Message() << "slot " << r.slot << " height " << h << " wanted " << wanted);
                const std::vector<int32_t> b = runner::plan_stripes(r.slot, h, wanted);
                ASSERT_GE(b.size(), 2u);
                ASSERT_EQ(b.front(), 0);
                ASSERT_EQ(b.back(), h);
                const size_t count = b.size() - 1;
                const size_t possible = size_t(h / r.align) / size_t((r.min_rows + r.align - 1) / r.align);
                EXPECT_EQ(count, std::max<size_t>(1, std::min<size_t>(std::max(wanted, 1u), possible)));
                for (size_t k = 0; k < count; ++k) {
                    EXPECT_EQ(b[k] % r.align, 0);
                    if (count > 1) {
                        EXPECT_GE(b[k + 1] - b[k], r.min_rows);
                    }
                }
            }
}

// A host's own pass over bands of rows: every row once, bands on their
// alignment, on several threads at once.
TEST(StripedRuns, HostBandsCoverEveryRowOnce) {
    runner r(real_module(), 4);
    for (int32_t align : {1, 2})
        for (int32_t h : {0, 1, 2, 7, 64, 1001}) {
            SCOPED_TRACE(testing::Message() << "align " << align << " height " << h);
            std::vector<std::atomic<int>> seen(static_cast<size_t>(h));
            std::atomic<int> misaligned{0};
            r.for_rows(h, align, 0, [&](int32_t first, int32_t end) {
                if (first % align != 0) ++misaligned;
                for (int32_t y = first; y < end; ++y) ++seen[size_t(y)];
            });
            EXPECT_EQ(misaligned.load(), 0);
            for (int32_t y = 0; y < h; ++y) ASSERT_EQ(seen[size_t(y)].load(), 1) << y;
        }
}

// Several host threads sharing one runner, and one more changing its
// stripe count meanwhile: each call still gets its whole frame right.
TEST(StripedRuns, CallersOnSeveralThreadsShareOneRunner) {
    runner shared(real_module(), 4);
    const pair_case c{2, fcc("GRBG"), fcc("BGR4"), 18, 2, false};
    const int32_t w = 300, h = 90;
    test_rng rng(5);
    image src(c.src, w, h, 0, rng);
    src.fill(1);
    image whole(c.dst, w, h, 0, rng);
    call_params params = random_params(rng);
    call_whole(c, prepared(c, w, h).fn, whole.buffer(0), src.buffer(0), params);

    std::vector<std::unique_ptr<image>> outs;
    for (int t = 0; t < 4; ++t) outs.emplace_back(new image(c.dst, w, h, 0, rng));
    std::vector<std::thread> callers;
    std::vector<int> failures(outs.size(), 0);
    std::atomic<bool> done{false};
    std::thread restriper([&] {
        for (unsigned n = 0; !done.load(); ++n) {
            shared.set_stripes(n % 7);
            std::this_thread::yield();
        }
    });
    for (size_t t = 0; t < outs.size(); ++t)
        callers.emplace_back([&, t] {
            for (int i = 0; i < 20; ++i) {
                outs[t]->fill(uint64_t(i));
                if (!call_striped(shared, c, outs[t]->buffer(0), src.buffer(0), params).ok() ||
                    outs[t]->planes[0]->contents() != whole.planes[0]->contents())
                    ++failures[t];
            }
        });
    for (std::thread &t : callers) t.join();
    done = true;
    restriper.join();
    for (size_t t = 0; t < outs.size(); ++t) EXPECT_EQ(failures[t], 0) << "caller " << t;
}

}  // namespace
