/*
 * Translates between raw sensor bytes and one-channel mosaics in five layouts, two of which pack
 * several samples into a group of bytes. unpack_mosaic and pack_mosaic first validate the layout,
 * the geometry and the buffer size through check_buffer; the inner loops index without further
 * checks and depend on that. Unpacking stretches the black to white range over the full range of
 * the image, while packing scales the image's full range to the sample width. mosaic_from_raw and
 * raw_from_mosaic wrap these for a single whole frame and throw on failure.
 */
#include "camera/frames/raw_layout.h"

#include <string.h>

#include "camera/files/error.h"

namespace korvan_camera {

// A last field of 0 leaves the sample width to the layout, from 1 to 16 bits; other values are the
// one width allowed. An alias must carry the same width as the row it repeats.
const raw_format_info raw_formats[7] = {
    {"u8", raw_format::u8, 8},
    {"u16le", raw_format::u16le, 0},
    {"u16be", raw_format::u16be, 0},
    {"packed10", raw_format::packed10, 10},
    {"packed12", raw_format::packed12, 12},
    {"raw10", raw_format::packed10, 10},  // the CSI-2 names of the two packed layouts
    {"raw12", raw_format::packed12, 12},
};

namespace {

// Samples in a packed group and the group's bytes.
int group_samples(raw_format f) { return f == raw_format::packed10 ? 4 : 2; }
int group_bytes(raw_format f) { return f == raw_format::packed10 ? 5 : 3; }
bool is_packed(raw_format f) { return f == raw_format::packed10 || f == raw_format::packed12; }

uint64_t row_bytes(const raw_layout &layout, int32_t width) {
    switch (layout.format) {
        case raw_format::u8: return uint64_t(width);
        case raw_format::u16le:
        case raw_format::u16be: return uint64_t(width) * 2;
        default: {
            // A started group takes all its bytes: a packed10 row 5 samples wide needs 2 groups,
            // so 10 bytes.
            const uint64_t groups = (uint64_t(width) + uint64_t(group_samples(layout.format)) - 1) /
                                    uint64_t(group_samples(layout.format));
            return groups * uint64_t(group_bytes(layout.format));
        }
    }
}

// Sample x of a packed row.
uint32_t packed_sample(const uint8_t *row, raw_format f, int32_t x) {
    // Four bytes hold the high 8 bits of four samples and the fifth holds their low 2 bits, the
    // first sample lowest. Sample 5 is k = 1 of the second group: with g[1] = 128 and g[4] = 12 it
    // is 512 | 3 = 515.
    if (f == raw_format::packed10) {
        const uint8_t *g = row + size_t(x / 4) * 5;
        const int k = x % 4;
        return uint32_t(g[k]) << 2 | ((g[4] >> (2 * k)) & 3u);
    }
    // Two bytes hold the high 8 bits of two samples and the third holds their low 4 bits, the
    // first sample in the lower half: g[0] = 0xAB and g[2] = 0x5C give 0xABC for k = 0.
    const uint8_t *g = row + size_t(x / 2) * 3;
    const int k = x % 2;
    return uint32_t(g[k]) << 4 | ((g[2] >> (4 * k)) & 15u);
}

// Inverse of packed_sample. The group's last byte is shared, so only this sample's bits in it are
// replaced and its neighbours' are kept; samples may be written in any order. v must already fit
// the sample width.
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

// The match is exact, case included. The result points into the static table and is null for an
// unknown name.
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

status check_raw_layout(const raw_layout &layout) {
    const raw_format_info *info = nullptr;
    // Aliases repeat a format with the same width, so the row this loop ends on does not affect
    // the width check.
    for (const raw_format_info &f : raw_formats)
        if (f.format == layout.format) info = &f;
    if (info == nullptr) return error_info(error_kind::invalid_argument, "unknown raw layout");
    const bool bits_fit = info->fixed_bits != 0 ? layout.bits == info->fixed_bits
                                                : layout.bits >= 1 && layout.bits <= 16;
    if (!bits_fit)
        return error_info(error_kind::invalid_argument, std::string("the ") + info->name + " layout does not hold " +
                                                            std::to_string(layout.bits) + "-bit samples");
    // For 10 bits top is 1023. Requiring black < white also keeps the divisor in unpack_checked
    // above zero.
    const uint64_t top = (uint64_t(1) << layout.bits) - 1;
    if (layout.black >= layout.white || layout.white > top)
        return error_info(error_kind::invalid_argument,
                          "raw levels must be 0 <= black < white <= " + std::to_string(top) + ", not black " +
                              std::to_string(layout.black) + " and white " + std::to_string(layout.white));
    return status();
}

uint64_t raw_row_bytes(const raw_layout &layout, int32_t width) { return row_bytes(layout, width); }

uint64_t raw_frame_bytes(const raw_layout &layout, int32_t width, int32_t height) {
    return row_bytes(layout, width) * uint64_t(height);
}

uint64_t raw_buffer_bytes(const raw_layout &layout, const raw_geometry &g) {
    if (g.width < 1 || g.height < 1)
        throw argument_error("a raw mosaic needs a width and a height of at least 1, not " +
                             std::to_string(g.width) + "x" + std::to_string(g.height));
    const uint64_t row = row_bytes(layout, g.width);
    // A stride of 0 means rows follow each other without a gap.
    const uint64_t stride = g.stride != 0 ? g.stride : row;
    if (stride < row)
        throw argument_error("a stride of " + std::to_string(stride) + " bytes is shorter than a row of " +
                             std::to_string(row));
    // offset + (frame_index * height + height - 1) * stride + row, each step
    // checked against 2^63.
    const uint64_t limit = uint64_t(1) << 63;
    const uint64_t h = uint64_t(g.height);
    auto beyond = [&] {
        return argument_error("frame " + std::to_string(g.frame_index) + " of the buffer lies beyond 2^63 bytes");
    };
    // Each test is rearranged so that the test itself cannot overflow. Height is at least 1, and
    // stride is at least row, which is at least 1, so neither division is by zero.
    if (g.frame_index > (limit - h) / h) throw beyond();
    const uint64_t last_row = g.frame_index * h + h - 1;
    if (last_row > (limit - row) / stride) throw beyond();
    // The last row counts without its stride padding, so a buffer may end right after its samples.
    // For u8 at 4x3 with stride 6, frame 1 and offset 10, last_row is 5, end is 5 * 6 + 4 = 34 and
    // the result is 44.
    const uint64_t end = last_row * stride + row;
    if (g.offset > limit - end) throw beyond();
    return g.offset + end;
}

namespace {

image unpack_checked(const uint8_t *data, const raw_layout &layout, const raw_geometry &g) {
    const int32_t width = g.width, height = g.height;
    // Only exactly 8-bit samples give an 8-bit image; narrower ones also widen to 16 bits.
    const int depth = layout.bits == 8 ? 8 : 16;
    const uint64_t full = depth == 8 ? 255 : 65535;
    const uint64_t range = layout.white - layout.black;
    // When the levels already span the full output range, scaling would change nothing and is
    // skipped.
    const bool identity = layout.black == 0 && layout.white == full;
    image out(width, height, 1, depth);
    const uint64_t stride = g.stride != 0 ? g.stride : row_bytes(layout, width);
    const uint8_t *first = data + g.offset + g.frame_index * uint64_t(height) * stride;
    with_sample_type(depth, [&](auto sample) {
        using T = decltype(sample);
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t *row = first + uint64_t(y) * stride;
            T *dst = out.row<T>(y);
            for (int32_t x = 0; x < width; ++x) {
                uint32_t v;
                switch (layout.format) {
                    case raw_format::u8: v = row[x]; break;
                    case raw_format::u16le: v = uint32_t(row[2 * x] | row[2 * x + 1] << 8); break;
                    case raw_format::u16be: v = uint32_t(row[2 * x] << 8 | row[2 * x + 1]); break;
                    default: v = packed_sample(row, layout.format, x); break;
                }
                if (identity) {
                    dst[x] = T(v);
                    continue;
                }
                // Samples below black become 0 instead of wrapping around in unsigned subtraction.
                const uint64_t above = v > layout.black ? v - layout.black : 0;
                // Adding range before dividing by twice the range rounds to the nearest value.
                // With black 0 and white 1023, 512 becomes (512 * 65535 * 2 + 1023) / 2046 =
                // 32800. The products can exceed 32 bits, hence the 64-bit operands.
                dst[x] = above >= range ? T(full) : T((above * full * 2 + range) / (range * 2));
            }
        }
    });
    return out;
}

void pack_checked(const image &mosaic, const raw_layout &layout, const raw_geometry &g, uint8_t *data) {
    // The full range of the image's depth maps to 0 through 2^bits - 1; the layout's black and
    // white levels are not applied here.
    const uint64_t from = mosaic.depth == 16 ? 65535 : 255;
    const uint64_t to = (uint64_t(1) << layout.bits) - 1;
    const uint64_t row_size = row_bytes(layout, mosaic.width);
    const uint64_t stride = g.stride != 0 ? g.stride : row_size;
    uint8_t *first = data + g.offset + g.frame_index * uint64_t(g.height) * stride;
    for (int32_t y = 0; y < mosaic.height; ++y) {
        uint8_t *row = first + uint64_t(y) * stride;
        // put_packed_sample keeps the bits it does not own, so without this a partly filled last
        // group would retain old buffer contents. Only the row's own bytes are cleared, not the
        // gap up to the next stride.
        if (is_packed(layout.format)) memset(row, 0, size_t(row_size));
        const size_t at = size_t(y) * size_t(mosaic.width);
        for (int32_t x = 0; x < mosaic.width; ++x) {
            // Rounds to nearest: an 8-bit 128 packed to 10 bits is (128 * 1023 * 2 + 255) / 510 =
            // 514.
            const uint32_t v = uint32_t((mosaic.sample(at + size_t(x)) * to * 2 + from) / (from * 2));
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
}

// Throws unless a buffer of size bytes holds the mosaic at geometry in a
// layout that works.
void check_buffer(size_t size, const raw_layout &layout, const raw_geometry &g) {
    // The layout goes first, since the size computed below means nothing for an unknown format.
    const status layout_ok = check_raw_layout(layout);
    if (!layout_ok) throw argument_error(layout_ok.error().message());
    const uint64_t needed = raw_buffer_bytes(layout, g);
    if (uint64_t(size) < needed)
        throw argument_error("the buffer holds " + std::to_string(size) + " bytes; the mosaic at " +
                             std::to_string(g.width) + "x" + std::to_string(g.height) + ", frame " +
                             std::to_string(g.frame_index) + " needs " + std::to_string(needed));
}

}  // namespace

result<image> unpack_mosaic(const uint8_t *data, size_t size, const raw_layout &layout, const raw_geometry &g) {
    return catch_failure([&] {
        check_buffer(size, layout, g);
        return unpack_checked(data, layout, g);
    });
}

status pack_mosaic(const image &mosaic, const raw_layout &layout, const raw_geometry &g, uint8_t *data,
                   size_t size) {
    return catch_status([&] {
        // check_buffer measures the buffer by g while pack_checked loops over the mosaic's own
        // size, so the two must agree before anything is written.
        if (mosaic.channels != 1 || (mosaic.depth != 8 && mosaic.depth != 16) || mosaic.width != g.width ||
            mosaic.height != g.height)
            throw argument_error("pack_mosaic takes a one-channel 8-bit or 16-bit image of the geometry's size");
        check_buffer(size, layout, g);
        pack_checked(mosaic, layout, g, data);
    });
}

image mosaic_from_raw(const std::vector<uint8_t> &bytes, const raw_layout &layout, int32_t width,
                      int32_t height) {
    // The size must match exactly here, whereas unpack_mosaic also accepts a buffer with bytes to
    // spare.
    if (bytes.size() != raw_frame_bytes(layout, width, height))
        throw argument_error("internal: raw size mismatch");
    return value_or_throw(unpack_mosaic(bytes.data(), bytes.size(), layout, raw_geometry{width, height}));
}

std::vector<uint8_t> raw_from_mosaic(const image &mosaic, const raw_layout &layout) {
    std::vector<uint8_t> bytes(size_t(raw_frame_bytes(layout, mosaic.width, mosaic.height)));
    const status packed = pack_mosaic(mosaic, layout, raw_geometry{mosaic.width, mosaic.height}, bytes.data(),
                                      bytes.size());
    // The error kind is carried over into the exception, so callers can still tell failures apart.
    if (!packed) throw failure(packed.error().kind(), packed.error().message());
    return bytes;
}

}  // namespace korvan_camera
