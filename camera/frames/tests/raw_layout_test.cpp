// Raw sensor layouts: the bytes of each layout, unpacking and packing at a
// stride, an offset and a frame index, and the buffers and layouts that do
// not work.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <vector>

#include "camera/frames/raw_layout.h"
#include "camera/pictures/tests/support.h"

namespace korvan_camera_test {
namespace {

using namespace korvan_camera;

raw_layout layout(raw_format format, int bits, uint32_t black = 0, uint32_t white = 0) {
    return raw_layout{format, bits, black, white != 0 ? white : (1u << bits) - 1};
}

// Bytes written out by hand from the layouts' definitions.
TEST(raw_layouts, known_bytes_unpack_to_known_samples) {
    struct fixture {
        raw_layout layout;
        std::vector<uint8_t> bytes;
        std::vector<uint16_t> samples;  // as read, full 16-bit range unless 8-bit
    };
    const fixture fixtures[] = {
        {layout(raw_format::u8, 8), {0, 7, 255}, {0, 7, 255}},
        {layout(raw_format::u16le, 16), {0x34, 0x12, 0xff, 0xff}, {0x1234, 0xffff}},
        {layout(raw_format::u16be, 16), {0x12, 0x34, 0x00, 0x01}, {0x1234, 0x0001}},
        // 12 significant bits: 4095 is full scale, values above it saturate.
        {layout(raw_format::u16le, 12), {0xff, 0x0f, 0x00, 0x08, 0x00, 0x10}, {65535, 32776, 65535}},
        // Samples 0x3ff, 0x001, 0x2aa, 0x155: high bytes, then the low bit
        // pairs 11, 01, 10, 01 from sample 0 up.
        {layout(raw_format::packed10, 10), {0xff, 0x00, 0xaa, 0x55, 0x67}, {65535, 64, 43690, 21845}},
        // A width of 5 in packed10 takes two groups, the second padded.
        {layout(raw_format::packed10, 10), {0, 0, 0, 0, 0, 0xff, 0, 0, 0, 0x03}, {0, 0, 0, 0, 65535}},
        // Samples 0xabc, 0x123: high bytes 0xab, 0x12, low nibbles 0x3c.
        {layout(raw_format::packed12, 12), {0xab, 0x12, 0x3c}, {43978, 4657}},
        // Black 64 and white 1023 in 10 bits: 64 -> 0, 1023 -> full, 32 -> 0.
        {layout(raw_format::u16le, 10, 64, 1023), {64, 0, 0xff, 0x03, 32, 0, 0x40, 0x02}, {0, 65535, 0, 34988}},
        {layout(raw_format::u8, 8, 16, 235), {16, 235, 126, 0}, {0, 255, 128, 0}},
    };
    for (const fixture &f : fixtures) {
        SCOPED_TRACE(raw_layout_name(f.layout) + ", " + std::to_string(f.samples.size()) + " samples");
        const int32_t width = int32_t(f.samples.size());
        ASSERT_EQ(raw_frame_bytes(f.layout, width, 1), f.bytes.size());
        EXPECT_EQ(samples_of(mosaic_from_raw(f.bytes, f.layout, width, 1)), f.samples);
    }
}

// A mosaic of every layout with samples that keep the layout's bits, and
// its 8-bit or 16-bit image.
image mosaic_for(const raw_layout &l, int32_t width, int32_t height) {
    image mosaic(width, height, 1, l.bits == 8 ? 8 : 16);
    const uint32_t step = uint32_t(65536 >> l.bits);
    for (size_t i = 0; i < mosaic.sample_count(); ++i)
        mosaic.set_sample(i, l.bits == 8 ? uint16_t(i * 37 % 256) : uint16_t(i * 7919 % 65536 / step * step));
    return mosaic;
}

const raw_layout every_layout[] = {layout(raw_format::u8, 8),        layout(raw_format::u16le, 16),
                                   layout(raw_format::u16be, 16),    layout(raw_format::u16le, 12),
                                   layout(raw_format::packed10, 10), layout(raw_format::packed12, 12)};

// Written and read back at every width up to three groups, so that every
// position in a group and every partial last group is covered.
TEST(raw_layouts, mosaics_written_in_each_layout_read_back) {
    for (const raw_layout &l : every_layout)
        for (int32_t width = 1; width <= 12; ++width) {
            SCOPED_TRACE(testing::Message() << raw_layout_name(l) << ", width " << width);
            const image mosaic = mosaic_for(l, width, 3);
            const image back = mosaic_from_raw(raw_from_mosaic(mosaic, l), l, width, 3);
            if (l.bits == 8 || l.bits == 16) {
                EXPECT_EQ(samples_of(back), samples_of(mosaic));
                continue;
            }
            // Scaled to the layout's bits and back to 16: within half a step.
            const int step = 65536 >> l.bits;
            for (size_t i = 0; i < back.sample_count(); ++i)
                EXPECT_LE(abs(int(back.sample(i)) - int(mosaic.sample(i))), step / 2 + 1) << i;
        }
}

// Frame 2 of a buffer of frames with padded rows, after a header: packing
// writes the rows of that frame alone, unpacking reads them back, and a
// buffer one byte short is refused either way.
TEST(raw_layouts, stride_offset_and_frame_index_place_the_rows) {
    for (const raw_layout &l : every_layout) {
        SCOPED_TRACE(raw_layout_name(l));
        const int32_t width = 7, height = 3;
        const uint64_t row = raw_row_bytes(l, width);
        const raw_geometry at{width, height, row + 5, 11, 2};
        const uint64_t size = raw_buffer_bytes(l, at);
        EXPECT_EQ(size, 11 + (2 * 3 + 2) * (row + 5) + row);
        std::vector<uint8_t> buffer(size + 9, 0xa5);
        const image mosaic = mosaic_for(l, width, height);
        ASSERT_TRUE(pack_mosaic(mosaic, l, at, buffer.data(), buffer.size()));
        std::vector<bool> written(buffer.size(), false);
        for (int32_t y = 0; y < height; ++y)
            for (uint64_t k = 0; k < row; ++k) written[size_t(11 + (6 + y) * (row + 5) + k)] = true;
        for (size_t i = 0; i < buffer.size(); ++i)
            if (!written[i]) {
                ASSERT_EQ(buffer[i], 0xa5) << "byte " << i << " outside the frame's rows changed";
            }
        // The same rows, tightly packed, are what raw_from_mosaic makes.
        const std::vector<uint8_t> tight = raw_from_mosaic(mosaic, l);
        for (int32_t y = 0; y < height; ++y)
            EXPECT_TRUE(std::equal(tight.begin() + ptrdiff_t(y * row), tight.begin() + ptrdiff_t((y + 1) * row),
                                   buffer.begin() + ptrdiff_t(11 + (6 + y) * (row + 5))));
        const result<image> back = unpack_mosaic(buffer.data(), buffer.size(), l, at);
        ASSERT_TRUE(back) << back.error().message();
        EXPECT_EQ(samples_of(back.value()), samples_of(mosaic_from_raw(tight, l, width, height)));

        const result<image> short_read = unpack_mosaic(buffer.data(), size_t(size - 1), l, at);
        ASSERT_FALSE(short_read);
        EXPECT_EQ(short_read.error().kind(), error_kind::invalid_argument);
        EXPECT_FALSE(pack_mosaic(mosaic, l, at, buffer.data(), size_t(size - 1)));
    }
}

TEST(raw_layouts, layouts_and_geometries_that_cannot_work_are_errors) {
    const uint8_t bytes[64] = {};
    struct bad_case {
        const char *why;
        raw_layout layout;
        raw_geometry geometry;
    };
    const bad_case cases[] = {
        {"packed10 holds 10 bits", layout(raw_format::packed10, 12), {4, 2}},
        {"u8 holds 8 bits", layout(raw_format::u8, 10), {4, 2}},
        {"u16 holds at most 16 bits", raw_layout{raw_format::u16le, 17, 0, 1000}, {4, 2}},
        {"black at white", layout(raw_format::u16le, 12, 4095, 4095), {4, 2}},
        {"white above the bits", layout(raw_format::u16le, 10, 0, 1024), {4, 2}},
        {"no width", layout(raw_format::u8, 8), {0, 2}},
        {"negative height", layout(raw_format::u8, 8), {4, -1}},
        {"stride shorter than a row", layout(raw_format::u16le, 16), {4, 2, 7}},
        {"frame far beyond any buffer", layout(raw_format::u8, 8), {4, 2, 0, 0, uint64_t(1) << 62}},
        {"offset far beyond any buffer", layout(raw_format::u8, 8), {4, 2, 0, ~uint64_t(0) - 4}},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.why);
        const result<image> r = unpack_mosaic(bytes, sizeof bytes, c.layout, c.geometry);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().kind(), error_kind::invalid_argument);
        EXPECT_FALSE(r.error().message().empty());
    }
    // A picture that is not a one-channel mosaic of the geometry's size.
    uint8_t out[64];
    EXPECT_FALSE(pack_mosaic(image(4, 2, 3, 8), layout(raw_format::u8, 8), {4, 2}, out, sizeof out));
    EXPECT_FALSE(pack_mosaic(image(4, 2, 1, 8), layout(raw_format::u8, 8), {4, 3}, out, sizeof out));
}

}  // namespace
}  // namespace korvan_camera_test
