// High-quality Bayer demosaic (slot 1 of the function list): 8-bit and
// 16-bit Bayer frames or stripes to planar YUV or packed RGB, with 5x5
// gradient-corrected interpolation and the colour pipeline folded into one
// coefficient table per call.
#pragma once

#include <stdint.h>

#include "demosaic_hq/coef_tables.h"
#include "formats/formats.h"
#include "simd/attributes.h"

namespace korvan {

// What a row function gets for output row y: source rows y-2 .. y+2 (plane
// 0 of the source) and destination row y of planes 0, 1 and 2.
struct hq_row_record {
    const uint8_t *src[5];
    uint8_t *dst[3];
};

// Writes pixels 0..width-1 of the destination row(s) of the record from
// columns 0..width-1 of its five source rows, with the block of the row's
// phase. Pixels 2..width-3 are interpolated; pixels 0, 1 repeat pixel 2 and
// pixels width-2, width-1 repeat pixel width-3. Any even width >= 6.
using hq_row_fn = void (*)(int32_t width, const hq_row_record *rec, const hq_coef_block *block);

// 16-bit sources (16-bit layout table).
void hq_row_yugp(int32_t width, const hq_row_record *rec, const hq_coef_block *block);
void hq_row_rgb6(int32_t width, const hq_row_record *rec, const hq_coef_block *block);
// 8-bit sources (8-bit layout table).
void hq_row_yu8p(int32_t width, const hq_row_record *rec, const hq_coef_block *block);
void hq_row_bgr4(int32_t width, const hq_row_record *rec, const hq_coef_block *block);
void hq_row_bgr3(int32_t width, const hq_row_record *rec, const hq_coef_block *block);

// The destinations of each source depth, with their row functions. The
// selector accepts exactly these destinations and the transforms take the
// row function from the same list, so no destination is accepted without
// one.
struct hq_destination {
    uint32_t fourcc;
    hq_row_fn row;
};
constexpr hq_destination hq_destinations16[] = {{fourcc("YUGp"), hq_row_yugp}, {fourcc("RGB6"), hq_row_rgb6}};
constexpr hq_destination hq_destinations8[] = {
    {fourcc("YU8p"), hq_row_yu8p}, {fourcc("BGR4"), hq_row_bgr4}, {fourcc("BGR3"), hq_row_bgr3}};

// The row function of a destination in the list, null for any other.
template <size_t N>
constexpr hq_row_fn hq_row_for(const hq_destination (&list)[N], uint32_t code) {
    for (const hq_destination &d : list)
        if (d.fourcc == code) return d.row;
    return nullptr;
}

// Visits every row of the source buffer two at a time with five-row
// windows. Rows above and below the buffer are read only where the source
// flags allow; otherwise the row two further inside (same colour order)
// stands in for the missing one.
void demosaic_hq_rows(hq_row_fn row, const hq_coef_table *table, img_buffer dst, img_buffer src);

// Transforms of slot 1; even sizes, width >= 6, height >= 4, a destination
// of the list of the source's depth (called with any other, they write
// nothing).
void KORVAN_ENTRY demosaic_hq16(const img_buffer *dst, const img_buffer *src, const color_params *params);
void KORVAN_ENTRY demosaic_hq8(const img_buffer *dst, const img_buffer *src, const color_params *params);

}  // namespace korvan
