// camera_element.h - korvancamera: a raw sensor stream (video/x-bayer, 8
// to 16 bits) to display pixels in one element.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
GType korvan_camera_get_type(void);
G_END_DECLS
