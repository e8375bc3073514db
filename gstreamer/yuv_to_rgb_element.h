// yuv_to_rgb_element.h - korvanyuvtorgb: Y444 and Y444_16LE to packed RGB.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
GType korvan_yuv_to_rgb_get_type(void);
G_END_DECLS
