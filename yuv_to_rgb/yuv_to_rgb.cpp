// Transforms of the planar YUV conversions: the alignment test that picks
// the store kind, the frame driver over the rows of a frame or stripe, and the
// exported conversions.
#include "yuv_to_rgb/yuv_to_rgb.h"

#include "yuv_to_rgb/yuv_kernels.h"

namespace korvan {

namespace {

using yuv::yuv16_depth;
using yuv::yuv8_depth;
using yuv::yuv_row;

using yuv_row_fn = void (*)(uint8_t *d, const uint8_t *y, const uint8_t *u, const uint8_t *v,
                            int32_t width);

// The test that picks the streaming variant: every 16-byte store of the
// main steps then falls on a 16-byte boundary.
bool stream_destination(const img_plane &plane) {
    return (uintptr_t(plane.data) & 15) == 0 && (plane.pitch & 15) == 0;
}

// Source row r of the three planes into destination row r, rows in
// increasing order, for the size of one descriptor (the selector has made
// both sizes equal). Nothing is touched for an empty or negative size.
template <yuv_row_fn Row>
void yuv_to_rgb_rows(const img_buffer &dst, const img_buffer &src, const img_type &size) {
    const int32_t width = size.width, height = size.height;
    if (width <= 0 || height <= 0) return;
    for (int32_t r = 0; r < height; ++r)
        Row(plane_row(dst.planes[0], r), plane_row(src.planes[0], r), plane_row(src.planes[1], r),
            plane_row(src.planes[2], r), width);
}

using yuv_transform_fn = void(KORVAN_CDECL *)(img_buffer dst, img_buffer src);

// The streaming variant for destinations that pass the alignment test, the
// plain one for all others.
template <yuv_transform_fn Stream, yuv_transform_fn Plain>
void by_alignment(const img_buffer &dst, const img_buffer &src) {
    if (stream_destination(dst.planes[0]))
        Stream(dst, src);
    else
        Plain(dst, src);
}

}  // namespace

void KORVAN_ENTRY yuv16_to_bgr4_stream(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, bgr4_format, store_kind::streaming>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_bgr4_plain(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, bgr4_format, store_kind::ordinary>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_bgr4(img_buffer dst, img_buffer src) {
    by_alignment<yuv16_to_bgr4_stream, yuv16_to_bgr4_plain>(dst, src);
}

void KORVAN_ENTRY yuv16_to_bgr3_stream(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, bgr3_format, store_kind::streaming>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_bgr3_plain(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, bgr3_format, store_kind::ordinary>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_bgr3(img_buffer dst, img_buffer src) {
    by_alignment<yuv16_to_bgr3_stream, yuv16_to_bgr3_plain>(dst, src);
}

void KORVAN_ENTRY yuv16_to_rgb6_stream(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, rgb6_format, store_kind::streaming>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_rgb6_plain(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv16_depth, rgb6_format, store_kind::ordinary>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv16_to_rgb6(img_buffer dst, img_buffer src) {
    by_alignment<yuv16_to_rgb6_stream, yuv16_to_rgb6_plain>(dst, src);
}

void KORVAN_ENTRY yuv8_to_bgr4_stream(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv8_depth, bgr4_format, store_kind::streaming>>(dst, src, src.type);
}

void KORVAN_ENTRY yuv8_to_bgr4_plain(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv8_depth, bgr4_format, store_kind::ordinary>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv8_to_bgr4(img_buffer dst, img_buffer src) {
    by_alignment<yuv8_to_bgr4_stream, yuv8_to_bgr4_plain>(dst, src);
}

void KORVAN_ENTRY yuv8_to_bgr3_stream(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv8_depth, bgr3_format, store_kind::streaming>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv8_to_bgr3_plain(img_buffer dst, img_buffer src) {
    yuv_to_rgb_rows<yuv_row<yuv8_depth, bgr3_format, store_kind::ordinary>>(dst, src, dst.type);
}

void KORVAN_ENTRY yuv8_to_bgr3(img_buffer dst, img_buffer src) {
    by_alignment<yuv8_to_bgr3_stream, yuv8_to_bgr3_plain>(dst, src);
}

}  // namespace korvan
