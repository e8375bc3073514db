// demosaic_element.h - korvandemosaic: video/x-bayer to video/x-raw through
// the high-quality or the fast demosaic.
#pragma once

#include <gst/gst.h>

G_BEGIN_DECLS
GType korvan_demosaic_get_type(void);
G_END_DECLS
