// plane_filter_element.h - korvanplanefilter: noise reduction and sharpening
// of GRAY8, GRAY16_LE, Y444 and Y444_16LE frames.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
GType korvan_plane_filter_get_type(void);
G_END_DECLS
