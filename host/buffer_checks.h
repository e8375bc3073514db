// What the runner checks of a frame's buffers before it cuts the frame into
// stripes: every plane the format uses has an address and a pitch that
// holds its rows, the rows of all planes lie inside the address space, and
// no destination plane shares a byte with another destination plane or
// with the source.
#pragma once

#include <stdint.h>

#include <string>

#include "host/korvan_host.h"

namespace korvan_host {

// Planes of a format and the bytes of one pixel in each; zero planes for a
// format the runner does not know.
struct format_planes {
    int planes = 0;
    int pixel_bytes = 0;
};
format_planes planes_of(uint32_t fourcc);

std::string fourcc_text(uint32_t fourcc);

// Checks one buffer of a call; `role` ("source", "destination") names it in
// messages.
status check_buffer(const img_buffer &b, const char *role);

// Destination planes that overlap each other or a plane of the source
// (rows and, for the source, the rows beyond it that its flags declare
// readable). `in_place_kind` is what an overlap with the source is reported
// as.
status check_overlaps(const img_buffer &dst, const img_buffer &src, int source_extra_rows,
                      error_kind in_place_kind);

}  // namespace korvan_host
