// Transforms of the high-quality demosaic: the per-call coefficient table,
// the row function of the destination format and the frame driver over the rows.
#include "demosaic_hq/demosaic_hq.h"

namespace korvan {

namespace {

// Row r of destination planes 1 and 2. Packed formats leave those entries
// undefined (null, say), so the address is formed as an integer; only the
// planar row functions use it.
uint8_t *any_plane_row(const img_plane &plane, int32_t r) {
    return reinterpret_cast<uint8_t *>(reinterpret_cast<uintptr_t>(plane.data) +
                                       uintptr_t(intptr_t(r) * intptr_t(plane.pitch)));
}

}  // namespace

void demosaic_hq_rows(hq_row_fn row, const hq_coef_table *table, img_buffer dst, img_buffer src) {
    const int phase = bayer_phase_from_fourcc(src.type.fourcc);
    const hq_coef_block *even = &table->block[phase];
    const hq_coef_block *odd = &table->block[phase ^ 2];
    const int32_t w = src.type.width, h = src.type.height;
    const uint32_t flags = src.flags;

    auto process = [&](int32_t r, int32_t r0, int32_t r1, int32_t r2, int32_t r3, int32_t r4,
                       const hq_coef_block *block) {
        const img_plane &in = src.planes[0];
        const hq_row_record rec{{plane_row(in, r0), plane_row(in, r1), plane_row(in, r2), plane_row(in, r3),
                                 plane_row(in, r4)},
                                {plane_row(dst.planes[0], r), any_plane_row(dst.planes[1], r),
                                 any_plane_row(dst.planes[2], r)}};
        row(w, &rec, block);
    };

    int32_t y = 0;
    if (!(flags & rows_above_readable)) {
        process(0, 0, 1, 0, 1, 2, even);
        process(1, 1, 0, 1, 2, 3, odd);
        y = 2;
    }
    const int32_t end = (flags & rows_below_readable) ? h : h - 2;
    for (; y < end; y += 2) {
        process(y, y - 2, y - 1, y, y + 1, y + 2, even);
        process(y + 1, y - 1, y, y + 1, y + 2, y + 3, odd);
    }
    if (!(flags & rows_below_readable)) {
        process(h - 2, h - 4, h - 3, h - 2, h - 1, h - 2, even);
        process(h - 1, h - 3, h - 2, h - 1, h - 2, h - 1, odd);
    }
}

void KORVAN_ENTRY demosaic_hq16(const img_buffer *dst, const img_buffer *src, const color_params *params) {
    const hq_row_fn row = hq_row_for(hq_destinations16, dst->type.fourcc);
    if (row == nullptr) return;
    hq_coef_table table;
    build_hq_coef_table16(*params, dst->type.fourcc, &table);
    demosaic_hq_rows(row, &table, *dst, *src);
}

void KORVAN_ENTRY demosaic_hq8(const img_buffer *dst, const img_buffer *src, const color_params *params) {
    const hq_row_fn row = hq_row_for(hq_destinations8, dst->type.fourcc);
    if (row == nullptr) return;
    hq_coef_table table;
    build_hq_coef_table8(*params, dst->type.fourcc, &table);
    demosaic_hq_rows(row, &table, *dst, *src);
}

}  // namespace korvan
