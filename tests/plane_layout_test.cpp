// Plane layouts of planar formats and one-plane views of a frame.
#include <string.h>

#include <gtest/gtest.h>

#include "formats/formats.h"
#include "plane_filter/plane_layout.h"

namespace {

using korvan::fourcc;

TEST(PlaneLayout, DescribesEachPlane) {
    struct plane_check {
        const char *format;
        int plane_count, k;
        uint32_t plane_fourcc;
        int bits;
        float scale;
    };
    const plane_check checks[] = {
        {"I420", 3, 1, fourcc("RAW1"), 8, 0.5f}, {"YV12", 3, 0, fourcc("Y800"), 8, 1.0f},
        {"NV12", 2, 1, fourcc("RAW2"), 16, 0.5f}, {"NV12", 2, 2, 0, 8, 1.0f},
        {"ADp1", 4, 3, fourcc("RAW1"), 8, 1.0f}, {"ADp2", 4, 3, fourcc("RAW2"), 16, 1.0f},
        {"YU8p", 3, 2, fourcc("RAW1"), 8, 1.0f}, {"YUGp", 3, 0, fourcc("Y16 "), 16, 1.0f},
        {"YUGp", 3, 2, fourcc("RAW2"), 16, 1.0f}, {"YUGp", 3, 3, 0, 8, 1.0f},
        {"YUfp", 3, 0, fourcc("MONf"), 32, 1.0f}, {"YUfp", 3, 1, fourcc("RAW4"), 32, 1.0f},
        {"Y800", 1, 0, 0, 8, 1.0f}, {"yu8p", 1, 1, 0, 8, 1.0f},
    };
    for (const plane_check &c : checks) {
        korvan::plane_layout_info info;
        memset(&info, 0x7F, sizeof info);
        EXPECT_EQ(korvan::plane_layout(fourcc(c.format), &info), &info);
        const korvan::plane_format &p = info.planes[c.k];
        EXPECT_EQ(info.plane_count, c.plane_count) << c.format;
        EXPECT_EQ(p.fourcc, c.plane_fourcc) << c.format << " plane " << c.k;
        EXPECT_EQ(p.bits, c.bits) << c.format << " plane " << c.k;
        EXPECT_EQ(p.width_scale, c.scale) << c.format << " plane " << c.k;
        EXPECT_EQ(p.height_scale, c.scale) << c.format << " plane " << c.k;
    }
}

TEST(PlaneView, OnePlaneBufferOfAFramePlane) {
    uint8_t pixels[4];
    img_buffer frame;
    memset(&frame, 0, sizeof frame);
    frame.type = img_type{fourcc("I420"), 101, 75, 12345};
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
    korvan::plane_view(&frame, 0, &view);
    EXPECT_EQ(view.type.fourcc, 0u);
    EXPECT_EQ(view.type.width, 101);
    EXPECT_EQ(view.type.height, 75);
    EXPECT_EQ(view.type.size_bytes, 128u * 75u);
}

}  // namespace
