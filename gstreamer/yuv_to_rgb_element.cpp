// korvanyuvtorgb converts full-range planar YUV 4:4:4 with BT.601 weights
// (what korvandemosaic writes) to BGRx, BGRA or BGR, and 16-bit frames also
// to BGRA64_LE.
#include "gstreamer/yuv_to_rgb_element.h"

#include <gst/video/gstvideofilter.h>
#include <gst/video/video.h>

#include <string>

#include "gstreamer/element_core.h"
#include "gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(korvan_yuv_to_rgb_debug);
#define GST_CAT_DEFAULT korvan_yuv_to_rgb_debug

namespace {

using namespace korvan_gst;

struct yuv_to_rgb_state {
    explicit yuv_to_rgb_state(GstDebugCategory *category) : core(category) {}
    element_core core;
    uint32_t in_fourcc = 0, out_fourcc = 0;
    korvan_host::prepared_transform transform;
    // The 16-bit conversion leaves the fourth byte of each pixel 0: for BGRA
    // it is set opaque afterwards.
    bool set_alpha = false;
};

}  // namespace

struct KorvanYuvToRgb {
    GstVideoFilter parent;
    yuv_to_rgb_state *state;
};
struct KorvanYuvToRgbClass {
    GstVideoFilterClass parent_class;
};

G_DEFINE_TYPE(KorvanYuvToRgb, korvan_yuv_to_rgb, GST_TYPE_VIDEO_FILTER)

namespace {

KorvanYuvToRgb *self_of(gpointer p) { return reinterpret_cast<KorvanYuvToRgb *>(p); }

const char *const rgb8_formats[] = {"BGRx", "BGRA", "BGR"};
const char *const rgb16_formats[] = {"BGRx", "BGRA", "BGR", "BGRA64_LE"};
const char *const yuv_formats[] = {"Y444", "Y444_16LE"};
const char *const yuv16_formats[] = {"Y444_16LE"};
// The one colorimetry converted: full range, BT.601 weights.
const char full_range_bt601[] = "1:4:0:0";

GstCaps *yuv_to_rgb_transform_caps(GstBaseTransform *, GstPadDirection direction, GstCaps *caps,
                                   GstCaps *filter) {
    GstCaps *out = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        GstStructure *c = gst_structure_copy(s);
        gst_structure_remove_fields(c, "format", "colorimetry", "chroma-site", nullptr);
        if (direction == GST_PAD_SINK) {
            // 16-bit frames reach every RGB format, 8-bit ones the 8-bit ones.
            if (admits_format(s, "Y444_16LE"))
                set_format_list(c, rgb16_formats, G_N_ELEMENTS(rgb16_formats));
            else if (admits_format(s, "Y444"))
                set_format_list(c, rgb8_formats, G_N_ELEMENTS(rgb8_formats));
            else {
                gst_structure_free(c);
                continue;
            }
        } else {
            bool rgb8 = false;
            for (const char *f : rgb8_formats) rgb8 = rgb8 || admits_format(s, f);
            if (rgb8)
                set_format_list(c, yuv_formats, G_N_ELEMENTS(yuv_formats));
            else if (admits_format(s, "BGRA64_LE"))
                set_format_list(c, yuv16_formats, 1);
            else {
                gst_structure_free(c);
                continue;
            }
            gst_structure_set(c, "colorimetry", G_TYPE_STRING, full_range_bt601, nullptr);
        }
        out = gst_caps_merge_structure(out, c);
    }
    return filtered_caps(out, filter);
}

gboolean yuv_to_rgb_set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *,
                             GstVideoInfo *out_info) {
    yuv_to_rgb_state &st = *self_of(filter)->state;
    const GstVideoFormat in_format = GST_VIDEO_INFO_FORMAT(in_info), out_format = GST_VIDEO_INFO_FORMAT(out_info);
    const img_type src{fourcc_of_video_format(in_format), GST_VIDEO_INFO_WIDTH(in_info),
                       GST_VIDEO_INFO_HEIGHT(in_info), 0};
    const img_type dst{fourcc_of_video_format(out_format), GST_VIDEO_INFO_WIDTH(out_info),
                       GST_VIDEO_INFO_HEIGHT(out_info), 0};
    const korvan_host::prepared_transform t = st.core.prepare(korvan_slot_yuv_to_rgb, dst, src);
    if (!t) {
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION,
                          ("Cannot convert %s %dx%d to %s %dx%d", gst_video_format_to_string(in_format), src.width,
                           src.height, gst_video_format_to_string(out_format), dst.width, dst.height),
                          ("the conversion takes Y444 frames at least 16 pixels wide to BGRx, BGRA or BGR, and "
                           "Y444_16LE frames to those and BGRA64_LE, at the same size"));
        return FALSE;
    }
    // The sink caps ask for full-range BT.601; caps without a colorimetry
    // field default to another one, which is refused too.
    const GstVideoColorimetry &c = GST_VIDEO_INFO_COLORIMETRY(in_info);
    if (c.range != GST_VIDEO_COLOR_RANGE_0_255 || c.matrix != GST_VIDEO_COLOR_MATRIX_BT601) {
        gchar *text = gst_video_colorimetry_to_string(&c);
        GST_ELEMENT_ERROR(filter, CORE, NEGOTIATION, ("Cannot convert %s with colorimetry %s",
                                                      gst_video_format_to_string(in_format), text ? text : "unknown"),
                          ("the conversion takes full-range YUV with BT.601 weights (colorimetry=%s); "
                           "videoconvert converts other YUV to it",
                           full_range_bt601));
        g_free(text);
        return FALSE;
    }
    st.in_fourcc = src.fourcc;
    st.out_fourcc = dst.fourcc;
    st.transform = t;
    st.set_alpha = src.fourcc == KORVAN_FOURCC_YUGP && out_format == GST_VIDEO_FORMAT_BGRA;
    return TRUE;
}

void make_opaque(const mapped_frame &frame, int w, int h) {
    const int stride = frame.stride(0);
    uint8_t *row = frame.data(0);
    for (int y = 0; y < h; ++y, row += stride)
        for (int x = 0; x < w; ++x) row[4 * x + 3] = 255;
}

// GstVideoFilter takes an element without a transform_frame for one that
// works in place; this one writes separate output frames.
gboolean yuv_to_rgb_set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
    if (!GST_BASE_TRANSFORM_CLASS(korvan_yuv_to_rgb_parent_class)->set_caps(trans, incaps, outcaps)) return FALSE;
    gst_base_transform_set_in_place(trans, FALSE);
    return TRUE;
}

// Frames are mapped here rather than by GstVideoFilter, which lets a
// buffer it cannot map through with a warning and an unconverted frame.
GstFlowReturn yuv_to_rgb_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    yuv_to_rgb_state &st = *self_of(trans)->state;
    GstVideoFilter *filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated || !st.transform) return GST_FLOW_NOT_NEGOTIATED;
    mapped_frame in, out;
    if (!in.map(GST_ELEMENT(trans), "input", inbuf, GST_MAP_READ, filter->in_info) ||
        !out.map(GST_ELEMENT(trans), "output", outbuf, GST_MAP_WRITE, filter->out_info))
        return GST_FLOW_ERROR;
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(filter));
    if (!runner) return GST_FLOW_ERROR;
    const korvan_host::status s = runner->yuv_to_rgb(st.transform, out.image(st.out_fourcc), in.image(st.in_fourcc));
    if (!s.ok()) {
        GST_ELEMENT_ERROR(filter, STREAM, FAILED, ("YUV to RGB conversion failed"), ("%s", s.message().c_str()));
        return GST_FLOW_ERROR;
    }
    if (st.set_alpha) make_opaque(out, GST_VIDEO_INFO_WIDTH(&filter->out_info), GST_VIDEO_INFO_HEIGHT(&filter->out_info));
    return GST_FLOW_OK;
}

gboolean yuv_to_rgb_decide_allocation(GstBaseTransform *trans, GstQuery *query) {
    align_allocation(query);
    return GST_BASE_TRANSFORM_CLASS(korvan_yuv_to_rgb_parent_class)->decide_allocation(trans, query);
}

gboolean yuv_to_rgb_start(GstBaseTransform *trans) {
    return self_of(trans)->state->core.start(GST_ELEMENT(trans));
}

gboolean yuv_to_rgb_stop(GstBaseTransform *trans) {
    yuv_to_rgb_state &st = *self_of(trans)->state;
    st.transform = {};
    st.core.stop();
    return TRUE;
}

void yuv_to_rgb_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    KorvanYuvToRgb *self = self_of(object);
    GST_OBJECT_LOCK(self);
    const bool known = self->state->core.set_property(id, value);
    GST_OBJECT_UNLOCK(self);
    if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void yuv_to_rgb_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    KorvanYuvToRgb *self = self_of(object);
    GST_OBJECT_LOCK(self);
    const bool known = self->state->core.get_property(id, value);
    GST_OBJECT_UNLOCK(self);
    if (!known) G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec);
}

void yuv_to_rgb_finalize(GObject *object) {
    delete self_of(object)->state;
    G_OBJECT_CLASS(korvan_yuv_to_rgb_parent_class)->finalize(object);
}

}  // namespace

static void korvan_yuv_to_rgb_class_init(KorvanYuvToRgbClass *klass) {
    GST_DEBUG_CATEGORY_INIT(korvan_yuv_to_rgb_debug, "korvanyuvtorgb", 0, "planar YUV to RGB");
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    gobject->set_property = yuv_to_rgb_set_property;
    gobject->get_property = yuv_to_rgb_get_property;
    gobject->finalize = yuv_to_rgb_finalize;
    install_core_properties(gobject);

    gst_element_class_set_static_metadata(element, "Korvan YUV to RGB", "Filter/Converter/Video",
                                          "Converts full-range planar YUV 4:4:4 to packed RGB",
                                          "Korvan image-filter developers");
    GstCaps *sink = gst_caps_from_string(
        (GST_VIDEO_CAPS_MAKE("{ Y444, Y444_16LE }") + std::string(", colorimetry=(string)") + full_range_bt601).c_str());
    GstCaps *src = gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ BGRx, BGRA, BGR, BGRA64_LE }"));
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
    gst_caps_unref(sink);
    gst_caps_unref(src);

    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->start = yuv_to_rgb_start;
    trans->decide_allocation = yuv_to_rgb_decide_allocation;
    trans->stop = yuv_to_rgb_stop;
    trans->transform_caps = yuv_to_rgb_transform_caps;
    trans->passthrough_on_same_caps = FALSE;
    trans->transform = yuv_to_rgb_transform;
    trans->set_caps = yuv_to_rgb_set_caps;
    GstVideoFilterClass *video = GST_VIDEO_FILTER_CLASS(klass);
    video->set_info = yuv_to_rgb_set_info;
}

static void korvan_yuv_to_rgb_init(KorvanYuvToRgb *self) {
    self->state = new yuv_to_rgb_state(korvan_yuv_to_rgb_debug);
}
