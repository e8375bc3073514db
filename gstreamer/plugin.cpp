// The korvan plugin: the library's demosaics, plane filter and YUV
// conversion as GStreamer elements.
#include <gst/gst.h>

#include "gstreamer/camera_element.h"
#include "gstreamer/demosaic_element.h"
#include "gstreamer/plane_filter_element.h"
#include "gstreamer/yuv_to_rgb_element.h"

// GST_PLUGIN_DEFINE reads PACKAGE by itself for the plugin's source field, so the name has to be
// defined above its use. VERSION is handed over as an argument.
#define PACKAGE "korvan"
#define VERSION "0.1.0"

// The chain stops at the first registration that fails, and the FALSE it returns makes GStreamer
// reject the plugin.
static gboolean korvan_plugin_init(GstPlugin *plugin) {
    return gst_element_register(plugin, "korvandemosaic", GST_RANK_NONE, korvan_demosaic_get_type()) &&
           gst_element_register(plugin, "korvanplanefilter", GST_RANK_NONE, korvan_plane_filter_get_type()) &&
           gst_element_register(plugin, "korvanyuvtorgb", GST_RANK_NONE, korvan_yuv_to_rgb_get_type()) &&
           gst_element_register(plugin, "korvancamera", GST_RANK_NONE, korvan_camera_get_type());
}

extern "C" {
GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, korvan, "Korvan image filters: demosaic, plane filter, YUV to RGB, raw camera development",
                  korvan_plugin_init, VERSION, "Proprietary", "korvan_img_filter", "local")
}
