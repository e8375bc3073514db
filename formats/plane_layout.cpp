/*
 * Derives the planes of a planar format from the format registry and lets one plane be handled as
 * an image. plane_view gets FourCC and scales from plane_layout and shares the frame's pixel
 * memory, while copy_chroma_planes copies bytes and relies on the destination's size and format
 * alone.
 */
#include "formats/plane_layout.h"

#include <string.h>

#include "simd/intrinsics.h"

namespace korvan {

namespace {

constexpr plane_format no_plane{0, 8, 1.0f, 1.0f};

// float(size) x scale truncated toward zero; sizes too large for an int32
// give the processor's out-of-range value rather than undefined behaviour.
int32_t scaled_size(int32_t size, float scale) { return _mm_cvtt_ss2si(_mm_set_ss(float(size) * scale)); }

}  // namespace

plane_layout_info *plane_layout(uint32_t code, plane_layout_info *info) {
    const format_info &f = format_of(code);
    *info = plane_layout_info{1, {no_plane, no_plane, no_plane, no_plane}};
    // The preset above stays in force here, so even an unknown code leaves all four entries
    // initialised.
    if (f.luma_plane == 0) return info;
    info->plane_count = f.planes;
    for (int k = 0; k < f.planes; ++k) {
        const uint32_t plane = k == 0 ? f.luma_plane : f.chroma_plane;
        const float scale = k > 0 && f.half_chroma ? 0.5f : 1.0f;
        info->planes[k] = plane_format{plane, format_of(plane).sample_bits, scale, scale};
    }
    return info;
}

img_buffer *plane_view(const img_buffer *frame, int k, img_buffer *view) {
    plane_layout_info layout;
    plane_layout(frame->type.fourcc, &layout);
    const plane_format &plane = layout.planes[k];
    const img_plane source = frame->planes[k];
    // Odd sizes round down: a height of 1081 at scale 0.5 gives 540 rows.
    const int32_t height = scaled_size(frame->type.height, plane.height_scale);
    view->type.fourcc = plane.fourcc;
    view->type.width = scaled_size(frame->type.width, plane.width_scale);
    view->type.height = height;
    view->type.size_bytes = uint32_t(source.pitch) * uint32_t(height);
    view->flags = frame->flags;
    view->planes[0] = source;
    for (int p = 1; p < 4; ++p) view->planes[p] = img_plane{nullptr, 0};
    return view;
}

void copy_chroma_planes(const img_buffer &dst, const img_buffer &src) {
    // A negative width converted to size_t would become an enormous row length for memcpy.
    if (dst.type.width <= 0) return;
    const size_t row_bytes = size_t(dst.type.width) * size_t(format_of(dst.type.fourcc).pixel_bytes);
    for (int32_t r = 0; r < dst.type.height; ++r) {
        memcpy(plane_row(dst.planes[1], r), plane_row(src.planes[1], r), row_bytes);
        memcpy(plane_row(dst.planes[2], r), plane_row(src.planes[2], r), row_bytes);
    }
}

}  // namespace korvan
