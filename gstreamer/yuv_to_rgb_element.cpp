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

// Per-element state: set_info fills it once the caps are accepted, and transform reads it for each
// frame.
struct yuv_to_rgb_state : filter_state<> {
    using filter_state::filter_state;
    // Kept from negotiation because a mapped frame does not know its FourCC; transform passes
    // these to image().
    uint32_t in_fourcc = 0, out_fourcc = 0;
    // The 16-bit conversion leaves the fourth byte of each pixel 0: for BGRA
    // it is set opaque afterwards.
    bool set_alpha = false;
};

}  // namespace

using KorvanYuvToRgb = element_instance<GstVideoFilter, yuv_to_rgb_state>;
using KorvanYuvToRgbClass = element_class<GstVideoFilterClass>;

// The generated code calls korvan_yuv_to_rgb_class_init and korvan_yuv_to_rgb_init by name, so
// these are defined outside the anonymous namespace at the end.
G_DEFINE_TYPE(KorvanYuvToRgb, korvan_yuv_to_rgb, GST_TYPE_VIDEO_FILTER)

namespace {

using glue = filter_glue<KorvanYuvToRgb>;

// The order is the order of preference in negotiation: with the output left open, BGRx is chosen.
const char *const rgb8_formats[] = {"BGRx", "BGRA", "BGR"};
const char *const rgb16_formats[] = {"BGRx", "BGRA", "BGR", "BGRA64_LE"};
const char *const yuv_formats[] = {"Y444", "Y444_16LE"};
const char *const yuv16_formats[] = {"Y444_16LE"};
// The one colorimetry converted: full range, BT.601 weights.
const char full_range_bt601[] = "1:4:0:0";

// Given caps on one pad, says what the other pad could carry; direction names the pad the caps
// belong to. Each structure is copied, so size and frame rate carry over and only format and
// colour fields are replaced. For example, Y444 at 37x19 on the sink side becomes { BGRx, BGRA,
// BGR } at 37x19.
GstCaps *yuv_to_rgb_transform_caps(GstBaseTransform *, GstPadDirection direction, GstCaps *caps,
                                   GstCaps *filter) {
    GstCaps *out = gst_caps_new_empty();
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        GstStructure *c = gst_structure_copy(s);
        // These describe one side's pixels only; copied across, they would keep the two sides from
        // matching.
        gst_structure_remove_fields(c, "format", "colorimetry", "chroma-site", nullptr);
        // The 16-bit test comes first because its list contains the 8-bit one. A structure
        // admitting both depths therefore offers BGRA64_LE as well; if Y444 is later fixed with
        // that output, it is up to set_info to refuse the pair.
        if (direction == GST_PAD_SINK) {
            // 16-bit frames reach every RGB format, 8-bit ones the 8-bit ones.
            if (admits_format(s, "Y444_16LE"))
                set_format_list(c, rgb16_formats, G_N_ELEMENTS(rgb16_formats));
            else if (admits_format(s, "Y444"))
                set_format_list(c, rgb8_formats, G_N_ELEMENTS(rgb8_formats));
            else {
                // The copy is still ours when no format fits; it passes to the caps only through
                // the merge below.
                gst_structure_free(c);
                continue;
            }
        } else {
            // One 8-bit RGB format is enough to admit both YUV depths, while BGRA64_LE alone can
            // come only from 16-bit frames.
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
            // Only caps for the sink side get this field, so upstream is asked for the one
            // colorimetry that is converted.
            gst_structure_set(c, "colorimetry", G_TYPE_STRING, full_range_bt601, nullptr);
        }
        // Takes c, and drops it if the caps gathered so far already cover it.
        out = gst_caps_merge_structure(out, c);
    }
    return filtered_caps(out, filter);
}

// Checks the fixed caps and prepares the conversion. The state is written only after both checks
// pass; on a refusal the base class is left not negotiated, which makes transform turn frames
// away.
gboolean yuv_to_rgb_set_info(GstVideoFilter *filter, GstCaps *, GstVideoInfo *in_info, GstCaps *,
                             GstVideoInfo *out_info) {
    yuv_to_rgb_state &st = glue::state_of(filter);
    const GstVideoFormat in_format = GST_VIDEO_INFO_FORMAT(in_info), out_format = GST_VIDEO_INFO_FORMAT(out_info);
    const img_type src{fourcc_of_video_format(in_format), GST_VIDEO_INFO_WIDTH(in_info),
                       GST_VIDEO_INFO_HEIGHT(in_info), 0};
    const img_type dst{fourcc_of_video_format(out_format), GST_VIDEO_INFO_WIDTH(out_info),
                       GST_VIDEO_INFO_HEIGHT(out_info), 0};
    // Judges formats, width and matching sizes in one step; an empty result means that the
    // combination is unsupported.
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
    // Only range and matrix are compared, as they alone enter the YUV to RGB arithmetic. Differing
    // transfer or primaries do not cause a refusal here.
    if (c.range != GST_VIDEO_COLOR_RANGE_0_255 || c.matrix != GST_VIDEO_COLOR_MATRIX_BT601) {
        // May be null when the colorimetry cannot be put into words, hence the fallback in the
        // message; g_free accepts null.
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
    // Tests the GStreamer format since dst.fourcc is the same for BGRx and BGRA. BGRx is left
    // alone, its fourth byte being padding.
    st.set_alpha = src.fourcc == KORVAN_FOURCC_YUGP && out_format == GST_VIDEO_FORMAT_BGRA;
    return TRUE;
}

// Sets byte 3 of each 4-byte pixel, for instance byte 11 for x = 2. It steps by the frame's own
// stride and stays within w pixels, so row padding is left untouched.
void make_opaque(const mapped_frame &frame, int w, int h) {
    const int stride = frame.stride(0);
    uint8_t *row = frame.data(0);
    for (int y = 0; y < h; ++y, row += stride)
        for (int x = 0; x < w; ++x) row[4 * x + 3] = 255;
}

// Replaces GstVideoFilter's own transform, so that frames go through the bounds checks of
// mapped_frame. That also bypasses the base class's test of negotiated, which is why it is
// repeated here.
GstFlowReturn yuv_to_rgb_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    yuv_to_rgb_state &st = glue::state_of(trans);
    GstVideoFilter *filter = GST_VIDEO_FILTER(trans);
    if (!filter->negotiated || !st.transform) return GST_FLOW_NOT_NEGOTIATED;
    // Both unmap themselves on every return path below.
    mapped_frame in, out;
    if (!map_filter_frames(filter, inbuf, outbuf, in, out)) return GST_FLOW_ERROR;
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(filter));
    if (!runner) return GST_FLOW_ERROR;
    const korvan_host::status s = runner->yuv_to_rgb(st.transform, out.image(st.out_fourcc), in.image(st.in_fourcc));
    const GstFlowReturn flow = frame_flow(GST_ELEMENT(trans), s, "YUV to RGB conversion failed");
    // A failed conversion returns before the alpha pass.
    if (flow != GST_FLOW_OK) return flow;
    // Must follow the conversion, which would otherwise overwrite the alpha with 0, and must come
    // while out is still mapped.
    if (st.set_alpha)
        make_opaque(out, GST_VIDEO_INFO_WIDTH(&filter->out_info), GST_VIDEO_INFO_HEIGHT(&filter->out_info));
    return GST_FLOW_OK;
}

}  // namespace

static void korvan_yuv_to_rgb_class_init(KorvanYuvToRgbClass *klass) {
    glue::init_class(klass, korvan_yuv_to_rgb_debug, "korvanyuvtorgb", "planar YUV to RGB");

    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    set_element_metadata(element, "Korvan YUV to RGB", "Filter/Converter/Video",
                         "Converts full-range planar YUV 4:4:4 to packed RGB");
    // Putting the colorimetry into the sink template gets YUV that names another one refused
    // during negotiation, ahead of set_info. The joined string is a temporary that lives until the
    // whole call ends, so its c_str() is valid while the caps are parsed.
    add_pad_templates(element,
                      gst_caps_from_string((GST_VIDEO_CAPS_MAKE("{ Y444, Y444_16LE }") +
                                            std::string(", colorimetry=(string)") + full_range_bt601)
                                               .c_str()),
                      gst_caps_from_string(GST_VIDEO_CAPS_MAKE("{ BGRx, BGRA, BGR, BGRA64_LE }")));

    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->transform_caps = yuv_to_rgb_transform_caps;
    // Set on the base transform class, not as GstVideoFilter's transform_frame, because the
    // function maps the buffers itself.
    trans->transform = yuv_to_rgb_transform;
    GST_VIDEO_FILTER_CLASS(klass)->set_info = yuv_to_rgb_set_info;
}

static void korvan_yuv_to_rgb_init(KorvanYuvToRgb *self) { glue::init_instance(self); }
