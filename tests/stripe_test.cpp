// The stripe contract: a frame cut into horizontal stripes, each called
// with the source flags that say which neighbour rows belong to the frame,
// gives the same bytes as one call over the whole frame, whether the
// stripes run one after the other (top down or bottom up) or all at once
// on threads of their own.
#include <string.h>

#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "tests/support/guarded_plane.h"
#include "tests/support/module.h"
#include "tests/support/named_case.h"

namespace {

using korvan::fourcc;

struct stripe_transform {
    const char *name;
    int slot;
    const char *src, *dst;
    // Stripe heights this transform accepts, as cut lists below.
    bool even_stripes_only;
};

const stripe_transform transforms[] = {
    {"fast demosaic to BGR4", korvan_slot_demosaic_fast, "GRBG", "BGR4", false},
    {"fast demosaic to BGR3", korvan_slot_demosaic_fast, "BA81", "BGR3", false},
    {"high-quality demosaic to BGR4", korvan_slot_demosaic_hq, "RGGB", "BGR4", true},
    {"high-quality demosaic to YUGp", korvan_slot_demosaic_hq, "GB16", "YUGp", true},
    {"plane filter of Y800", korvan_slot_plane_filter, "Y800", "Y800", false},
    {"plane filter of YUGp", korvan_slot_plane_filter, "YUGp", "YUGp", false},
};

// Frames cut into stripes, every stripe starting on an even row.
struct cut {
    const char *name;
    std::vector<int> heights;
    bool even_heights;
};

const cut cuts[] = {
    {"4 + 8 + 12", {4, 8, 12}, true},
    {"6 x 4", {6, 6, 6, 6}, true},
    {"12 + 12", {12, 12}, true},
    {"12 x 2", {2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2}, false},
    {"2 + 20 + 2", {2, 20, 2}, false},
    {"8 + 15, the last stripe odd", {8, 15}, false},
};

// Options switched on, so the longest kernels run.
const fast_demosaic_params fast_params = {{70, -4, -2, -6, 76, -6, -3, -9, 76}, 1, 1};
const color_params hq_params = {{{0.9f, 0.15f, -0.05f}, {-0.1f, 1.2f, -0.1f}, {0.02f, -0.3f, 1.28f}},
                                1,    {0, 0, 0}, 0.3f, -0.05f, 1.4f, 0.15f, 1.2f, 1.0f, 0.8f};

void call(const stripe_transform &t, transform_fn fn, const img_buffer &dst, const img_buffer &src) {
    switch (t.slot) {
        case korvan_slot_demosaic_hq:
            reinterpret_cast<demosaic_hq_fn>(fn)(&dst, &src, &hq_params);
            break;
        case korvan_slot_demosaic_fast:
            reinterpret_cast<demosaic_fast_fn>(fn)(dst, src, &fast_params);
            break;
        default:
            reinterpret_cast<plane_filter_fn>(fn)(dst, src, 7, 12);
            break;
    }
}

// The planes of a frame in one block each, row 0 on a 16-byte boundary and
// rows at a pitch that is not a multiple of 16, so rows start at every
// 16-byte alignment.
struct frame_planes {
    korvan::format_info format;
    int width, height;
    int32_t pitch;
    std::vector<std::vector<uint8_t>> bytes;

    frame_planes(const char *code, int w, int h)
        : format(korvan::format_of(fourcc(code))), width(w), height(h), pitch(int32_t(w * format.pixel_bytes + 4)) {
        for (int p = 0; p < format.planes; ++p) bytes.emplace_back(size_t(pitch) * size_t(h) + 16, uint8_t(0x5A));
    }
    void fill_random(uint64_t seed) {
        korvan_test::test_rng rng(seed);
        for (auto &plane : bytes)
            for (uint8_t &b : plane) b = uint8_t(rng.next() >> 40);
    }
    uint8_t *row0(int p) {
        uint8_t *data = bytes[size_t(p)].data();
        return data + (16 - uintptr_t(data) % 16) % 16;
    }
    // Rows 0 .. height - 1 of plane p, without the padding between them.
    std::vector<uint8_t> contents(int p) {
        std::vector<uint8_t> out;
        const size_t row_bytes = size_t(width) * size_t(format.pixel_bytes);
        for (int r = 0; r < height; ++r) out.insert(out.end(), row0(p) + r * pitch, row0(p) + r * pitch + row_bytes);
        return out;
    }
    // Rows first .. first + rows - 1 as a buffer of their own.
    img_buffer rows(int first, int rows, uint32_t flags) {
        img_buffer b;
        memset(&b, 0, sizeof b);
        b.type = img_type{format.fourcc, width, rows, 0};
        b.flags = flags;
        for (int p = 0; p < format.planes; ++p) b.planes[p] = img_plane{row0(p) + intptr_t(first) * pitch, pitch};
        return b;
    }
};

struct stripe {
    int first, rows;
    uint32_t flags;
};

std::vector<stripe> stripes_of(const cut &c, int h) {
    std::vector<stripe> out;
    int first = 0;
    for (int rows : c.heights) {
        const uint32_t flags = (first > 0 ? uint32_t(rows_above_readable) : 0u) |
                               (first + rows < h ? uint32_t(rows_below_readable) : 0u);
        out.push_back(stripe{first, rows, flags});
        first += rows;
    }
    return out;
}

enum class order { top_down, bottom_up, threads };

TEST(Stripes, GiveTheBytesOfOneWholeFrameCall) {
    for (const stripe_transform &t : transforms)
        for (const cut &c : cuts)
            for (int w : {18, 66, 256}) {
                if (t.even_stripes_only && !c.even_heights) continue;
                int h = 0;
                for (int rows : c.heights) h += rows;
                const transform_fn whole_fn = korvan_test::selector(t.slot)(
                    img_type{fourcc(t.dst), w, h, 0}, img_type{fourcc(t.src), w, h, 0});
                if (whole_fn == nullptr) continue;  // below the transform's minimum width
                KORVAN_CASE(t.name << ", " << w << 'x' << h << ", stripes " << c.name);

                frame_planes src(t.src, w, h);
                src.fill_random(uint64_t(w) * 31 + uint64_t(h));
                frame_planes whole(t.dst, w, h);
                call(t, whole_fn, whole.rows(0, h, 0), src.rows(0, h, 0));

                const std::vector<stripe> stripes = stripes_of(c, h);
                for (order o : {order::top_down, order::bottom_up, order::threads}) {
                    KORVAN_CASE((o == order::top_down ? "top down" : o == order::bottom_up ? "bottom up" : "threads"));
                    frame_planes cut_frame(t.dst, w, h);
                    auto run = [&](const stripe &s) {
                        const transform_fn fn = korvan_test::selector(t.slot)(
                            img_type{fourcc(t.dst), w, s.rows, 0}, img_type{fourcc(t.src), w, s.rows, 0});
                        call(t, fn, cut_frame.rows(s.first, s.rows, 0), src.rows(s.first, s.rows, s.flags));
                    };
                    for (const stripe &s : stripes)
                        ASSERT_NE(korvan_test::selector(t.slot)(img_type{fourcc(t.dst), w, s.rows, 0},
                                                                img_type{fourcc(t.src), w, s.rows, 0}),
                                  nullptr)
                            << "stripe of " << s.rows << " rows refused";
                    if (o == order::top_down) {
                        for (const stripe &s : stripes) run(s);
                    } else if (o == order::bottom_up) {
                        for (auto s = stripes.rbegin(); s != stripes.rend(); ++s) run(*s);
                    } else {
                        std::vector<std::thread> threads;
                        for (const stripe &s : stripes) threads.emplace_back(run, s);
                        for (std::thread &th : threads) th.join();
                    }
                    for (int p = 0; p < whole.format.planes; ++p)
                        EXPECT_TRUE(cut_frame.contents(p) == whole.contents(p)) << "plane " << p;
                }
            }
}

}  // namespace
