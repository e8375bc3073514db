// korvanplanefilter runs the plane filter from each input frame into a
// separate output frame (the filter never works in place), in the same
// format and size.
#include "gstreamer/plane_filter_element.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include "gstreamer/element_core.h"
#include "gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(korvan_plane_filter_debug);
#define GST_CAT_DEFAULT korvan_plane_filter_debug

namespace {

using namespace korvan_gst;

// These ids follow the core's 1 and 2, so sharpen is 3 and denoise 4; an overlap would send the
// value to the core, which is asked first.
enum { prop_sharpen = core_prop_first_free, prop_denoise };

// The properties a frame is filtered with, copied under the object lock.
struct plane_filter_settings {
    int sharpen = 0, denoise = 0;

    // Self is deduced as const or not, so this one switch serves both reading and writing a
    // property.
    template <typename Self, typename Access>
    static bool with_field(Self &s, guint id, Access access) {
        switch (id) {
            case prop_sharpen: access(s.sharpen); return true;
            case prop_denoise: access(s.denoise); return true;
            default: return false;
        }
    }
};

// The hooks here hide those of the bases rather than override virtual ones; the glue reaches them
// because it works with this exact type.
struct plane_filter_state : filter_state<settings_state<plane_filter_settings>> {
    using filter_state::filter_state;
    uint32_t fourcc = 0;  // of the negotiated format

    // Sharpen 0 and denoise 0 give back the input: the frames pass through.
    void property_set(GstBaseTransform *trans) {
        // frame_settings takes the object lock, which is not recursive, so this hook has to run
        // after the glue has released it.
        const plane_filter_settings s = frame_settings(GST_ELEMENT(trans));
        // Both levels must be 0: sharpen 0 with denoise 5 still filters. Setting either level back
        // to 0 while the other is 0 returns the element to passing frames through.
        gst_base_transform_set_passthrough(trans, s.sharpen == 0 && s.denoise == 0);
    }
};

}  // namespace

using KorvanPlaneFilter = element_instance<GstVideoFilter, plane_filter_state>;
using KorvanPlaneFilterClass = element_class<GstVideoFilterClass>;

G_DEFINE_TYPE(KorvanPlaneFilter, korvan_plane_filter, GST_TYPE_VIDEO_FILTER)

namespace {

using glue = filter_glue<KorvanPlaneFilter>;

const char plane_filter_caps[] = GST_VIDEO_CAPS_MAKE("{ GRAY8, GRAY16_LE, Y444, Y444_16LE }");

gboolean plane_filter_set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *,
                               GstVideoInfo *out_info) {
    plane_filter_state &st = glue::state_of(filter);
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(in_info);
    const uint32_t fourcc = fourcc_of_video_format(format);
    const img_type src{fourcc, GST_VIDEO_INFO_WIDTH(in_info), GST_VIDEO_INFO_HEIGHT(in_info), 0};
    // The output is described from its own info, not copied from the input, so that a difference
    // in format or size reaches the selector and can be refused.
    const img_type dst{fourcc_of_video_format(GST_VIDEO_INFO_FORMAT(out_info)), GST_VIDEO_INFO_WIDTH(out_info),
                       GST_VIDEO_INFO_HEIGHT(out_info), 0};
    const korvan_host::prepared_transform t = st.core.prepare(korvan_slot_plane_filter, dst, src);
    if (!t) {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION,
                          ("Cannot filter %s %dx%d", gst_video_format_to_string(format), src.width, src.height),
                          ("the plane filter takes GRAY8 and Y444 frames at least 32 pixels wide and GRAY16_LE "
                           "and Y444_16LE frames at least 8 wide, with the same format and size out"));
        return FALSE;
    }
    // Stored after the selector has accepted the pair, so the fourcc and the transform stay those
    // of one negotiation.
    st.fourcc = fourcc;
    st.transform = t;
    return TRUE;
}

GstFlowReturn plane_filter_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    plane_filter_state &st = glue::state_of(trans);
    GstVideoFilter *filter = GST_VIDEO_FILTER(trans);
    // This function stands in for GstVideoFilter's own transform, so the check for negotiated caps
    // has to be made here. An empty transform, as after a stop, is turned away the same way.
    if (!filter->negotiated || !st.transform) return GST_FLOW_NOT_NEGOTIATED;
    mapped_frame in, out;
    if (!map_filter_frames(filter, inbuf, outbuf, in, out)) return GST_FLOW_ERROR;
    // One copy serves the whole frame, so a property changed meanwhile cannot alter the levels
    // halfway through; it takes effect with a later frame.
    const plane_filter_settings settings = st.frame_settings(GST_ELEMENT(trans));
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(filter));
    if (!runner) return GST_FLOW_ERROR;
    // The images refer to the frames mapped above, which stay in scope until the filter has
    // returned.
    const korvan_host::status s = runner->plane_filter(st.transform, out.image(st.fourcc), in.image(st.fourcc),
                                                       settings.sharpen, settings.denoise);
    return frame_flow(GST_ELEMENT(trans), s, "Plane filter failed");
}

}  // namespace

static void korvan_plane_filter_class_init(KorvanPlaneFilterClass *klass) {
    // Must come before the properties are installed: GObject refuses a readable and writable
    // property on a class whose get and set functions are not yet in place.
    glue::init_class(klass, korvan_plane_filter_debug, "korvanplanefilter", "plane filter");
    install_filter_properties(G_OBJECT_CLASS(klass), prop_sharpen,
                              "Sharpening level of luma edges (0: none; 7 pulls edges out by about their own "
                              "contrast)",
                              prop_denoise,
                              "Noise reduction strength (0: none); above 0 the chroma planes are also 5x5-averaged");

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    set_element_metadata(element, "Korvan plane filter", "Filter/Effect/Video",
                         "Edge-adaptive noise reduction and sharpening of grey and planar YUV 4:4:4 frames");
    GstCaps *caps = gst_caps_from_string(plane_filter_caps);
    // Both pads take the same caps, and add_pad_templates consumes two references, hence the extra
    // one.
    add_pad_templates(element, gst_caps_ref(caps), caps);

    // Set at the GstBaseTransform level, this replaces the function in which GstVideoFilter would
    // map the frames itself.
    GST_BASE_TRANSFORM_CLASS(klass)->transform = plane_filter_transform;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = plane_filter_set_info;
}

static void korvan_plane_filter_init(KorvanPlaneFilter *self) {
    glue::init_instance(self);
    // Matches the defaults of sharpen 0 and denoise 0. property_set runs after a property is set,
    // so without this call an untouched element would filter each frame for nothing.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
