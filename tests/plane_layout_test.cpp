// Plane layouts of planar formats and one-plane views of a frame.
#include <string.h>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "formats/plane_layout.h"

namespace {

using korvan::fourcc;

TEST(PlaneLayout, EachPlaneOfAFrameSeenAsAnImage) {
    // A 101x75 frame: each plane's view, and the layout's plane count and
    // sample depth of that plane.
    struct plane_check {
        const char *format;
        int k;
        uint32_t view_fourcc;
        int32_t width, height;
        int plane_count, bits;
    };
    // The rows with view_fourcc 0 ask for a plane the format lacks (NV12 plane 2, YUGp plane 3) or
    // use a code expected to give one 8-bit plane and no view code; the view then keeps the full
    // 101x75. "yu8p" beside "YU8p" shows that the lookup is case-sensitive. Half-size chroma
    // rounds down: 101 / 2 = 50 and 75 / 2 = 37.
    const plane_check checks[] = {
        {"I420", 1, fourcc("RAW1"), 50, 37, 3, 8},    {"YV12", 0, fourcc("Y800"), 101, 75, 3, 8},
        {"NV12", 1, fourcc("RAW2"), 50, 37, 2, 16},   {"NV12", 2, 0, 101, 75, 2, 8},
        {"ADp1", 3, fourcc("RAW1"), 101, 75, 4, 8},   {"ADp2", 3, fourcc("RAW2"), 101, 75, 4, 16},
        {"YU8p", 2, fourcc("RAW1"), 101, 75, 3, 8},   {"YUGp", 0, fourcc("Y16 "), 101, 75, 3, 16},
        {"YUGp", 2, fourcc("RAW2"), 101, 75, 3, 16},  {"YUGp", 3, 0, 101, 75, 3, 8},
        {"YUfp", 0, fourcc("MONf"), 101, 75, 3, 32},  {"YUfp", 1, fourcc("RAW4"), 101, 75, 3, 32},
        {"Y800", 0, 0, 101, 75, 1, 8},                {"BGR4", 0, 0, 101, 75, 1, 8},
        {"yu8p", 1, 0, 101, 75, 1, 8},
    };
    // Only the addresses matter here: plane p points at pixels + p, so the data pointer of a view
    // tells which plane it came from.
    uint8_t pixels[4];
    for (const plane_check &c : checks) {
        korvan::plane_layout_info info;
        // The 0x7F fill makes a field that the call leaves unwritten fail its comparison instead
        // of passing as a lucky zero.
        memset(&info, 0x7F, sizeof info);
        EXPECT_EQ(korvan::plane_layout(fourcc(c.format), &info), &info);
        EXPECT_EQ(info.plane_count, c.plane_count) << c.format;
        EXPECT_EQ(info.planes[c.k].bits, c.bits) << c.format << " plane " << c.k;

        img_buffer frame;
        memset(&frame, 0, sizeof frame);
        frame.type = img_type{fourcc(c.format), 101, 75, 0};
        // All four planes get a pointer, even for formats with fewer, so the data check also holds
        // for rows whose k is past the last plane.
        for (int p = 0; p < 4; ++p) frame.planes[p] = img_plane{pixels + p, 128};
        img_buffer view;
        memset(&view, 0x7F, sizeof view);
        korvan::plane_view(&frame, c.k, &view);
        EXPECT_EQ(view.type.fourcc, c.view_fourcc) << c.format << " plane " << c.k;
        EXPECT_EQ(view.type.width, c.width) << c.format << " plane " << c.k;
        EXPECT_EQ(view.type.height, c.height) << c.format << " plane " << c.k;
        EXPECT_EQ(view.planes[0].data, pixels + c.k) << c.format << " plane " << c.k;
    }
}

TEST(PlaneView, OnePlaneBufferOfAFramePlane) {
    uint8_t pixels[4];
    img_buffer frame;
    memset(&frame, 0, sizeof frame);
    frame.type = img_type{fourcc("I420"), 101, 75, 12345};
    // The extra bit 0x40 checks that the flags word is carried over whole, not just the row bits.
    frame.flags = rows_above_readable | 0x40u;
    frame.planes[0] = img_plane{pixels, 128};
    frame.planes[1] = img_plane{pixels + 1, -64};
    frame.planes[2] = img_plane{pixels + 2, 64};

    img_buffer view;
    memset(&view, 0x7F, sizeof view);
    EXPECT_EQ(korvan::plane_view(&frame, 1, &view), &view);
    EXPECT_EQ(view.type.fourcc, fourcc("RAW1"));
    EXPECT_EQ(view.type.width, 50);  // half the size, truncated
    EXPECT_EQ(view.type.height, 37);
    // The size keeps the sign of the pitch: -64 * 37 = -2368, which wraps to 4294964928 as
    // unsigned.
    EXPECT_EQ(view.type.size_bytes, uint32_t(-64 * 37));
    EXPECT_EQ(view.flags, frame.flags);
    EXPECT_EQ(view.planes[0].data, pixels + 1);
    EXPECT_EQ(view.planes[0].pitch, -64);
    for (int p = 1; p < 4; ++p) {
        EXPECT_EQ(view.planes[p].data, nullptr);
        EXPECT_EQ(view.planes[p].pitch, 0);
    }

    // A format without a table row: FourCC 0 and the frame's size.
    frame.type.fourcc = fourcc("BGR4");
    // The view still holds the I420 chroma results, so each value expected below must be written
    // anew by this call.
    korvan::plane_view(&frame, 0, &view);
    EXPECT_EQ(view.type.fourcc, 0u);
    EXPECT_EQ(view.type.width, 101);
    EXPECT_EQ(view.type.height, 75);
    EXPECT_EQ(view.type.size_bytes, 128u * 75u);
}

}  // namespace
