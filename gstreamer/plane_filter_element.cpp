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

enum { prop_sharpen = core_prop_first_free, prop_denoise };

struct plane_filter_state {
    explicit plane_filter_state(GstDebugCategory *category) : core(category) {}
    element_core core;
    int sharpen = 0, denoise = 0;  // properties
    uint32_t fourcc = 0;           // of the negotiated format
    korvan_host::prepared_transform transform;
};

}  // namespace

struct KorvanPlaneFilter {
    GstVideoFilter parent;
    plane_filter_state *state;
};
struct KorvanPlaneFilterClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(KorvanPlaneFilter, korvan_plane_filter, GST_TYPE_VIDEO_FILTER)

namespace {

KorvanPlaneFilter *self_of(gpointer p) { return reinterpret_cast<KorvanPlaneFilter *>(p); }

const char plane_filter_caps[] = GST_VIDEO_CAPS_MAKE("{ GRAY8, GRAY16_LE, Y444, Y444_16LE }");

gboolean plane_filter_set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *,
                               GstVideoInfo *out_info) {
    plane_filter_state &st = *self_of(filter)->state;
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(in_info);
    const uint32_t fourcc = fourcc_of_video_format(format);
    const img_type src{fourcc, GST_VIDEO_INFO_WIDTH(in_info), GST_VIDEO_INFO_HEIGHT(in_info), 0};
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
    st.fourcc = fourcc;
    st.transform = t;
    return TRUE;
}

// GstVideoFilter takes an element without a transform_frame for one that
// works in place; this one writes separate output frames.
gboolean plane_filter_set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
    if (!GST_BASE_TRANSFORM_CLASS(korvan_plane_filter_parent_class)->set_caps(trans, incaps, outcaps)) return FALSE;
    gst_base_transform_set_in_place(trans, FALSE);
    return TRUE;
}

// Frames are mapped here rather than by GstVideoFilter, which lets a
// buffer it cannot map through with a warning and an unconverted frame.
GstFlowReturn plane_filter_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    plane_filter_state &st = *self_of(trans)->state;
    GstVideoFilter *filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated || !st.transform) return GST_FLOW_NOT_NEGOTIATED;
    mapped_frame in, out;
    if (!in.map(GST_ELEMENT(trans), "input", inbuf, GST_MAP_READ, filter->in_info) ||
        !out.map(GST_ELEMENT(trans), "output", outbuf, GST_MAP_WRITE, filter->out_info))
        return GST_FLOW_ERROR;
    GST_OBJECT_LOCK(filter);
    const int sharpen = st.sharpen, denoise = st.denoise;
    GST_OBJECT_UNLOCK(filter);
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(filter));
    if (!runner) return GST_FLOW_ERROR;
    const korvan_host::status s =
        runner->plane_filter(st.transform, out.image(st.fourcc), in.image(st.fourcc), sharpen, denoise);
    if (!s.ok()) {
        GST_ELEMENT_ERROR(filter, STREAM, FAILED, ("Plane filter failed"), ("%s", s.message().c_str()));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

gboolean plane_filter_decide_allocation(GstBaseTransform *trans, GstQuery *query) {
    align_allocation(query);
    return GST_BASE_TRANSFORM_CLASS(korvan_plane_filter_parent_class)->decide_allocation(trans, query);
}

gboolean plane_filter_start(GstBaseTransform *trans) {
    return self_of(trans)->state->core.start(GST_ELEMENT(trans));
}

gboolean plane_filter_stop(GstBaseTransform *trans) {
    plane_filter_state &st = *self_of(trans)->state;
    st.transform = {};
    st.core.stop();
    return TRUE;
}

void plane_filter_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    KorvanPlaneFilter *self = self_of(object);
    GST_OBJECT_LOCK(self);
    if (!self->state->core.set_property(id, value)) switch (id) {
            case prop_sharpen: self->state->sharpen = g_value_get_int(value); break;
            case prop_denoise: self->state->denoise = g_value_get_int(value); break;
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    const bool unchanged = self->state->sharpen == 0 && self->state->denoise == 0;
    GST_OBJECT_UNLOCK(self);
    // Sharpen 0 and denoise 0 give back the input: the frames pass through.
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), unchanged);
}

void plane_filter_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    KorvanPlaneFilter *self = self_of(object);
    GST_OBJECT_LOCK(self);
    if (!self->state->core.get_property(id, value)) switch (id) {
            case prop_sharpen: g_value_set_int(value, self->state->sharpen); break;
            case prop_denoise: g_value_set_int(value, self->state->denoise); break;
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    GST_OBJECT_UNLOCK(self);
}

void plane_filter_finalize(GObject *object) {
    delete self_of(object)->state;
    G_OBJECT_CLASS(korvan_plane_filter_parent_class)->finalize(object);
}

}  // namespace

static void korvan_plane_filter_class_init(KorvanPlaneFilterClass *klass) {
    GST_DEBUG_CATEGORY_INIT(korvan_plane_filter_debug, "korvanplanefilter", 0, "plane filter");
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gobject->set_property = plane_filter_set_property;
    gobject->get_property = plane_filter_get_property;
    gobject->finalize = plane_filter_finalize;
    install_core_properties(gobject);
    const GParamFlags live =
        GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE);
    g_object_class_install_property(
        gobject, prop_sharpen,
        g_param_spec_int("sharpen", "Sharpen", "Sharpening level of luma edges (0: none; 7 pulls edges out by "
                                               "about their own contrast)",
                         0, 14, 0, live));
    g_object_class_install_property(
        gobject, prop_denoise,
        g_param_spec_int("denoise", "Denoise",
                         "Noise reduction strength (0: none); above 0 the chroma planes are also 5x5-averaged",
                         0, 25, 0, live));

    gst_element_class_set_static_metadata(element, "Korvan plane filter", "Filter/Effect/Video",
                                          "Edge-adaptive noise reduction and sharpening of grey and planar "
                                          "YUV 4:4:4 frames",
                                          "Korvan image-filter developers");
    GstCaps *caps = gst_caps_from_string(plane_filter_caps);
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, caps));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, caps));
    gst_caps_unref(caps);

    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->start = plane_filter_start;
    trans->decide_allocation = plane_filter_decide_allocation;
    trans->stop = plane_filter_stop;
    trans->passthrough_on_same_caps = FALSE;
    trans->transform = plane_filter_transform;
    trans->set_caps = plane_filter_set_caps;
    GstVideoFilterClass *video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = plane_filter_set_info;
}

static void korvan_plane_filter_init(KorvanPlaneFilter *self) {
    self->state = new plane_filter_state(korvan_plane_filter_debug);
    gst_base_transform_set_passthrough(GST_BASE_TRANSFORM(self), TRUE);
}
