/*
 * Converts between packed sensor bytes and one-channel images. Both directions take their row
 * stride from row_bytes, which is also what raw_frame_bytes multiplies by the height, so size
 * checks and addressing agree. Reading unpacks a sample and then stretches black..white to full
 * scale; writing scales first and then packs, ignoring the two levels. The packed helpers mirror
 * each other and must change together.
 */
#include "camera/raw_layout.h"

#include "camera/error.h"

namespace korvan_camera {

const raw_format_info raw_formats[5] = {
    {"u8", raw_format::u8, 8},
    {"u16le", raw_format::u16le, 0},
    {"u16be", raw_format::u16be, 0},
    {"packed10", raw_format::packed10, 10},
    {"packed12", raw_format::packed12, 12},
};

namespace {

// Samples in a packed group and the group's bytes.
int group_samples(raw_format f) { return f == raw_format::packed10 ? 4 : 2; }
int group_bytes(raw_format f) { return f == raw_format::packed10 ? 5 : 3; }
bool is_packed(raw_format f) { return f == raw_format::packed10 || f == raw_format::packed12; }

// A partial group counts as a whole one: five packed10 samples need (5 + 3) / 4 = 2 groups, so 10
// bytes. The 64-bit arithmetic keeps large widths from overflowing.
uint64_t row_bytes(const raw_layout &layout, int32_t width) {
    switch (layout.format) {
        case raw_format::u8: return uint64_t(width);
        case raw_format::u16le:
        case raw_format::u16be: return uint64_t(width) * 2;
        default: {
            const uint64_t groups = (uint64_t(width) + uint64_t(group_samples(layout.format)) - 1) /
                                    uint64_t(group_samples(layout.format));
            return groups * uint64_t(group_bytes(layout.format));
        }
    }
}

// Sample x of a packed row.
uint32_t packed_sample(const uint8_t *row, raw_format f, int32_t x) {
    // Sample 6 lies in the second group with k = 2: its high bits are byte 7 of the row, its low
    // two are bits 5..4 of byte 9.
    if (f == raw_format::packed10) {
        const uint8_t *g = row + size_t(x / 4) * 5;
        const int k = x % 4;
        return uint32_t(g[k]) << 2 | ((g[4] >> (2 * k)) & 3u);
    }
    // Sample 3 takes its high bits from byte 4 and its low four from the upper nibble of byte 5.
    const uint8_t *g = row + size_t(x / 2) * 3;
    const int k = x % 2;
    return uint32_t(g[k]) << 4 | ((g[2] >> (4 * k)) & 15u);
}

// The last byte of a group is shared, so only this sample's bits are cleared and set; its
// neighbours' bits survive whatever the write order. v must already fit the layout's bits.
void put_packed_sample(uint8_t *row, raw_format f, int32_t x, uint32_t v) {
    if (f == raw_format::packed10) {
        uint8_t *g = row + size_t(x / 4) * 5;
        const int k = x % 4;
        g[k] = uint8_t(v >> 2);
        g[4] = uint8_t((g[4] & ~(3u << (2 * k))) | (v & 3u) << (2 * k));
        return;
    }
    uint8_t *g = row + size_t(x / 2) * 3;
    const int k = x % 2;
    g[k] = uint8_t(v >> 4);
    g[2] = uint8_t((g[2] & ~(15u << (4 * k))) | (v & 15u) << (4 * k));
}

}  // namespace

// The match is exact, including case, and the result points into the static table, so the caller
// must not free it.
const raw_format_info *find_raw_format(const std::string &name) {
    for (const raw_format_info &f : raw_formats)
        if (name == f.name) return &f;
    return nullptr;
}

std::string raw_layout_name(const raw_layout &layout) {
    std::string name = std::to_string(layout.bits) + "-bit";
    if (layout.format == raw_format::u16le) name += " (u16le)";
    if (layout.format == raw_format::u16be) name += " (u16be)";
    if (is_packed(layout.format)) name += " packed";
    return name;
}

uint64_t raw_frame_bytes(const raw_layout &layout, int32_t width, int32_t height) {
    return row_bytes(layout, width) * uint64_t(height);
}

image mosaic_from_raw(const std::vector<uint8_t> &bytes, const raw_layout &layout, int32_t width,
                      int32_t height) {
    // The row reads below have no bounds checks of their own; they rely on this exact size match.
    if (bytes.size() != raw_frame_bytes(layout, width, height))
        throw argument_error("internal: raw size mismatch");
    const int depth = layout.bits == 8 ? 8 : 16;
    const uint64_t full = depth == 8 ? 255 : 65535;
    // The subtraction is unsigned, so white must lie above black.
    const uint64_t range = layout.white - layout.black;
    // When the levels already span the output range, scaling would return each sample unchanged,
    // so it is skipped.
    const bool identity = layout.black == 0 && layout.white == full;
    image out(width, height, 1, depth);
    const size_t stride = size_t(row_bytes(layout, width));
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t *row = bytes.data() + size_t(y) * stride;
        uint16_t *dst = out.pixel(0, y);
        for (int32_t x = 0; x < width; ++x) {
            uint32_t v;
            switch (layout.format) {
                case raw_format::u8: v = row[x]; break;
                case raw_format::u16le: v = uint32_t(row[2 * x] | row[2 * x + 1] << 8); break;
                case raw_format::u16be: v = uint32_t(row[2 * x] << 8 | row[2 * x + 1]); break;
                default: v = packed_sample(row, layout.format, x); break;
            }
            if (identity) {
                dst[x] = uint16_t(v);
                continue;
            }
            // Clamping at black keeps the unsigned difference from wrapping to a huge value.
            const uint64_t above = v > layout.black ? v - layout.black : 0;
            // Adding half the divisor rounds to nearest in integers. With black 64 and white 1023,
            // sample 543 gives above 479 and range 959, hence 32733.
            dst[x] = above >= range ? uint16_t(full) : uint16_t((above * full * 2 + range) / (range * 2));
        }
    }
    return out;
}

std::vector<uint8_t> raw_from_mosaic(const image &mosaic, const raw_layout &layout) {
    const uint64_t from = mosaic.depth == 16 ? 65535 : 255;
    const uint64_t to = (uint64_t(1) << layout.bits) - 1;
    const size_t stride = size_t(row_bytes(layout, mosaic.width));
    // The vector starts zeroed, which supplies the zero padding of a partial last group.
    std::vector<uint8_t> bytes(stride * size_t(mosaic.height));
    for (int32_t y = 0; y < mosaic.height; ++y) {
        uint8_t *row = bytes.data() + size_t(y) * stride;
        const uint16_t *src = mosaic.pixel(0, y);
        for (int32_t x = 0; x < mosaic.width; ++x) {
            // Full scale maps to full scale, so v never exceeds the layout's bits: 32768 of 65535
            // becomes 512 in 10 bits.
            const uint32_t v = uint32_t((src[x] * to * 2 + from) / (from * 2));
            switch (layout.format) {
                case raw_format::u8: row[x] = uint8_t(v); break;
                case raw_format::u16le:
                    row[2 * x] = uint8_t(v);
                    row[2 * x + 1] = uint8_t(v >> 8);
                    break;
                case raw_format::u16be:
                    row[2 * x] = uint8_t(v >> 8);
                    row[2 * x + 1] = uint8_t(v);
                    break;
                default: put_packed_sample(row, layout.format, x, v); break;
            }
        }
    }
    return bytes;
}

}  // namespace korvan_camera
