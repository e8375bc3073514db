/*
 * Describes the planes of each multi-plane format and lets code written for one plane work on any
 * of them. A table maps a frame's FourCC to a code, a sample size and scales for each plane;
 * plane_view reads it to build a single-plane buffer over the frame's own memory, so writes
 * through a view land in the frame. The chroma copy bypasses the table and assumes full-size
 * planes.
 */
#include "plane_filter/plane_layout.h"

#include <string.h>

#include <xmmintrin.h>

namespace korvan {

namespace {

constexpr plane_format no_plane{0, 8, 1.0f, 1.0f};

constexpr plane_format full_plane(uint32_t code, int32_t bits) { return plane_format{code, bits, 1.0f, 1.0f}; }
constexpr plane_format half_plane(uint32_t code, int32_t bits) { return plane_format{code, bits, 0.5f, 0.5f}; }

struct layout_entry {
    uint32_t fourcc;
    plane_layout_info info;
};

constexpr layout_entry layouts[] = {
    {fourcc("I420"), {3, {full_plane(fourcc("Y800"), 8), half_plane(fourcc("RAW1"), 8), half_plane(fourcc("RAW1"), 8), no_plane}}},
    {fourcc("YV12"), {3, {full_plane(fourcc("Y800"), 8), half_plane(fourcc("RAW1"), 8), half_plane(fourcc("RAW1"), 8), no_plane}}},
    {fourcc("NV12"), {2, {full_plane(fourcc("Y800"), 8), half_plane(fourcc("RAW2"), 16), no_plane, no_plane}}},
    {fourcc("ADp1"), {4, {full_plane(fourcc("RAW1"), 8), full_plane(fourcc("RAW1"), 8), full_plane(fourcc("RAW1"), 8), full_plane(fourcc("RAW1"), 8)}}},
    {fourcc("ADp2"), {4, {full_plane(fourcc("RAW2"), 16), full_plane(fourcc("RAW2"), 16), full_plane(fourcc("RAW2"), 16), full_plane(fourcc("RAW2"), 16)}}},
    {fourcc("YU8p"), {3, {full_plane(fourcc("Y800"), 8), full_plane(fourcc("RAW1"), 8), full_plane(fourcc("RAW1"), 8), no_plane}}},
    {fourcc("YUGp"), {3, {full_plane(fourcc("Y16 "), 16), full_plane(fourcc("RAW2"), 16), full_plane(fourcc("RAW2"), 16), no_plane}}},
    {fourcc("YUfp"), {3, {full_plane(fourcc("MONf"), 32), full_plane(fourcc("RAW4"), 32), full_plane(fourcc("RAW4"), 32), no_plane}}},
};

// Used for each code absent from the table, "Y800" and "Y16 " included: a view of such a frame
// keeps its full size but gets FourCC 0.
constexpr plane_layout_info default_layout{1, {no_plane, no_plane, no_plane, no_plane}};

// float(size) x scale truncated toward zero; sizes too large for an int32
// give the processor's out-of-range value rather than undefined behaviour.
int32_t scaled_size(int32_t size, float scale) { return _mm_cvtt_ss2si(_mm_set_ss(float(size) * scale)); }

}  // namespace

plane_layout_info *plane_layout(uint32_t code, plane_layout_info *info) {
    *info = default_layout;
    // The codes in the table are distinct, so at most one entry replaces the default.
    for (const layout_entry &entry : layouts)
        if (entry.fourcc == code) *info = entry.info;
    return info;
}

// k must be 0..3. Each field of frame is read no later than the same field of view is written, so
// both may be the same buffer.
img_buffer *plane_view(const img_buffer *frame, int k, img_buffer *view) {
    plane_layout_info layout;
    plane_layout(frame->type.fourcc, &layout);
    const plane_format &plane = layout.planes[k];
    const img_plane source = frame->planes[k];
    // Half-size planes round down: a height of 481 gives 240.
    const int32_t height = scaled_size(frame->type.height, plane.height_scale);
    view->type.fourcc = plane.fourcc;
    view->type.width = scaled_size(frame->type.width, plane.width_scale);
    view->type.height = height;
    // Unsigned arithmetic keeps a negative pitch well defined but wraps: -640 x 480 gives
    // 4294660096.
    view->type.size_bytes = uint32_t(source.pitch) * uint32_t(height);
    view->flags = frame->flags;
    view->planes[0] = source;
    for (int p = 1; p < 4; ++p) view->planes[p] = img_plane{nullptr, 0};
    return view;
}

void copy_chroma_planes(const img_buffer &dst, const img_buffer &src) {
    // A negative width converted to size_t would become a huge copy length.
    if (dst.type.width <= 0) return;
    const size_t row_bytes =
        size_t(dst.type.width) * (dst.type.fourcc == fourcc("YUGp") ? 2u : 1u);
    // Rows are copied one by one since the two pitches may differ; padding after row_bytes is not
    // written.
    for (int32_t r = 0; r < dst.type.height; ++r) {
        memcpy(plane_row(dst.planes[1], r), plane_row(src.planes[1], r), row_bytes);
        memcpy(plane_row(dst.planes[2], r), plane_row(src.planes[2], r), row_bytes);
    }
}

}  // namespace korvan
