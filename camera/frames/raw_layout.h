// Raw Bayer mosaics as sensors and camera interfaces deliver them: one
// sample per pixel, rows one after the other (or at a stride, see
// raw_geometry), in one of these layouts:
//   u8        one byte per sample
//   u16le     16-bit containers, little-endian, holding `bits` significant
//   u16be     bits (1 to 16; the program reads 10, 12, 14 or 16) in their
//             low bits
//   packed10  four 10-bit samples in five bytes: bytes 0-3 hold bits 9..2 of
//             samples 0-3, byte 4 their bits 1..0 (sample 0 in bits 1..0,
//             sample 1 in bits 3..2, ...), as MIPI CSI-2 RAW10 packs them
//   packed12  two 12-bit samples in three bytes: bytes 0-1 hold bits 11..4
//             of samples 0-1, byte 2 their bits 3..0 (sample 0 in the low
//             nibble), as CSI-2 RAW12
// In the packed layouts a row ends on a whole group; a partial last group
// is padded with zero samples.
//
// Samples are normalised with a black and a white level: black and below
// give 0, white and above full scale, rounded to nearest between. 8-bit
// samples stay 8-bit; deeper ones become 16-bit samples of the full 16-bit
// range.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

#include "camera/files/error.h"
#include "camera/pictures/image.h"

namespace korvan_camera {

enum class raw_format { u8, u16le, u16be, packed10, packed12 };

struct raw_layout {
    raw_format format = raw_format::u8;
    int bits = 8;  // significant bits of a sample
    uint32_t black = 0;
    uint32_t white = 255;  // 2^bits - 1 unless given
};

// The layouts by name ("u8", "u16le", "u16be", "packed10", "packed12", and
// "raw10", "raw12" for the packed ones by their MIPI CSI-2 names).
struct raw_format_info {
    const char *name;
    raw_format format;
    int fixed_bits;  // 0: any of 10, 12, 14 and 16
};
extern const raw_format_info raw_formats[7];
// The layout of a name, or null.
const raw_format_info *find_raw_format(const std::string &name);

// "8-bit", "12-bit packed", ... for messages.
std::string raw_layout_name(const raw_layout &layout);

// Nothing, or an invalid_argument error: bits that the format does not
// hold (u8 8; packed10 10; packed12 12; u16le and u16be 1 to 16), or
// levels outside 0 <= black < white <= 2^bits - 1.
status check_raw_layout(const raw_layout &layout);

// Bytes of one row of width samples in the layout, rows without padding.
uint64_t raw_row_bytes(const raw_layout &layout, int32_t width);

// Bytes of a width x height mosaic in the layout.
uint64_t raw_frame_bytes(const raw_layout &layout, int32_t width, int32_t height);

// Where a mosaic lies in a buffer: after offset bytes, frames of height
// rows follow one another, each row stride bytes from the last (0: rows
// without padding, raw_row_bytes); the mosaic is frame frame_index of
// them (0: the first).
struct raw_geometry {
    int32_t width = 0;
    int32_t height = 0;
    uint64_t stride = 0;
    uint64_t offset = 0;
    uint64_t frame_index = 0;
};

// The bytes a buffer needs to hold the mosaic at geometry (up to the end
// of its last row), or an invalid_argument failure for sizes below 1, a
// stride shorter than a row, or a position beyond 2^63 bytes. Throws.
uint64_t raw_buffer_bytes(const raw_layout &layout, const raw_geometry &geometry);

// Unpacks and normalises the mosaic at geometry of a buffer of size
// bytes: a one-channel image, 8-bit for an 8-bit layout, else 16-bit.
// Samples are normalised with the layout's levels: black and below give 0,
// white and above full scale, rounded to nearest between. A buffer too
// short for the geometry is an invalid_argument error.
result<image> unpack_mosaic(const uint8_t *data, size_t size, const raw_layout &layout,
                            const raw_geometry &geometry);

// The reverse: the samples of a one-channel 8-bit or 16-bit image of the
// geometry's size, scaled to the layout's bits (rounded to nearest), into
// the rows of the mosaic at geometry. Black and white levels are not
// applied (a written mosaic spans the full range of its bits). Only the
// bytes of the rows are written (a partial packed group is padded with
// zero samples); what lies between them is left as it is.
status pack_mosaic(const image &mosaic, const raw_layout &layout, const raw_geometry &geometry,
                   uint8_t *data, size_t size);

// unpack_mosaic of exactly raw_frame_bytes bytes, throwing failure.
image mosaic_from_raw(const std::vector<uint8_t> &bytes, const raw_layout &layout, int32_t width,
                      int32_t height);

// pack_mosaic into a buffer of rows without padding, throwing failure.
std::vector<uint8_t> raw_from_mosaic(const image &mosaic, const raw_layout &layout);

}  // namespace korvan_camera
