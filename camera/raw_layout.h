// Raw Bayer mosaics as sensors and camera interfaces deliver them: one
// sample per pixel, rows one after the other without padding, in one of
// these layouts:
//   u8        one byte per sample
//   u16le     16-bit containers, little-endian, holding --bits significant
//   u16be     bits (10, 12, 14 or 16) in their low bits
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

#include "camera/image.h"

namespace korvan_camera {

enum class raw_format { u8, u16le, u16be, packed10, packed12 };

struct raw_layout {
    raw_format format = raw_format::u8;
    int bits = 8;  // significant bits of a sample
    uint32_t black = 0;
    uint32_t white = 255;  // 2^bits - 1 unless given
};

// The layouts by name ("u8", "u16le", "u16be", "packed10", "packed12").
struct raw_format_info {
    const char *name;
    raw_format format;
    int fixed_bits;  // 0: any of 10, 12, 14 and 16
};
extern const raw_format_info raw_formats[5];
// The layout of a name, or null.
const raw_format_info *find_raw_format(const std::string &name);

// "8-bit", "12-bit packed", ... for messages.
std::string raw_layout_name(const raw_layout &layout);

// Bytes of a width x height mosaic in the layout.
uint64_t raw_frame_bytes(const raw_layout &layout, int32_t width, int32_t height);

// Unpacks and normalises a mosaic of raw_frame_bytes bytes: a one-channel
// image, 8-bit for an 8-bit layout, else 16-bit.
image mosaic_from_raw(const std::vector<uint8_t> &bytes, const raw_layout &layout, int32_t width,
                      int32_t height);

// The reverse: a one-channel 8-bit or 16-bit image scaled to the layout's
// bits (rounded to nearest) and packed. Black and white levels are not
// applied (a written mosaic spans the full range of its bits).
std::vector<uint8_t> raw_from_mosaic(const image &mosaic, const raw_layout &layout);

}  // namespace korvan_camera
