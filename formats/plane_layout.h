// The planes of planar pixel formats, one plane of a frame seen as an image
// of its own, and the unchanged copy of the chroma planes of full-size
// planar YUV frames.
#pragma once

#include <stdint.h>

#include "formats/formats.h"

namespace korvan {

// One plane of a planar format.
struct plane_format {
    uint32_t fourcc;     // the plane seen as an image of its own; 0 for none
    int32_t bits;        // bits per sample
    float width_scale;   // plane width / image width
    float height_scale;  // plane height / image height
};

struct plane_layout_info {
    int32_t plane_count;
    plane_format planes[4];
};

// Fills *info with the planes of format `code` and returns info. A code
// that is not a known planar format gets one plane of unknown kind.
plane_layout_info *plane_layout(uint32_t code, plane_layout_info *info);

// Plane k of buffer *frame as a one-plane buffer *view: the plane's FourCC
// and size from plane_layout, the frame's stripe flags, size_bytes the
// plane's pitch times its height, planes 1..3 empty. Returns view. k is
// not checked against the format's plane count.
img_buffer *plane_view(const img_buffer *frame, int k, img_buffer *view);

// Planes 1 and 2 of src copied to dst row by row, rows 0..height-1 of the
// destination's size, the bytes per pixel of the destination's format. The
// stripe flags play no part.
void copy_chroma_planes(const img_buffer &dst, const img_buffer &src);

}  // namespace korvan
