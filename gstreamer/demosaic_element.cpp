// korvandemosaic converts 8-bit Bayer frames to BGRx, BGRA, BGR or Y444 and
// deeper ones (10 to 16 bits) to BGRA64_LE or Y444_16LE. The high-quality
// demosaic serves every pair; the fast one serves 8-bit Bayer to BGRx, BGRA
// and BGR. Samples of 10, 12 and 14 bits are widened to the 16-bit scale in
// a pass of their own before the 16-bit demosaic runs.
#include "gstreamer/demosaic_element.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gstreamer/bayer_widen.h"
#include "gstreamer/element_core.h"
#include "gstreamer/pixel_orders.h"
#include "gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(korvan_demosaic_debug);
#define GST_CAT_DEFAULT korvan_demosaic_debug

namespace {

using namespace korvan_gst;

enum demosaic_method { method_hq = 0, method_fast = 1 };

enum {
    prop_method = core_prop_first_free,
    prop_contrast,
    prop_brightness,
    prop_saturation,
    prop_hue,
    prop_gain_r,
    prop_gain_g,
    prop_gain_b,
    prop_color_matrix,
    prop_smooth_green,
};

// The properties a frame is converted with, copied under the object lock.
struct demosaic_settings {
    int method = method_hq;
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    float gain_r = 1, gain_g = 1, gain_b = 1;
    bool matrix_enabled = false;
    float matrix[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::string matrix_text;
    bool smooth_green = false;
};

// What set_caps settled for the stream.
struct demosaic_stream {
    const bayer_format *in = nullptr;
    int32_t width = 0, height = 0;
    int32_t in_stride = 0;  // rows of buffers without a GstVideoMeta
    GstVideoInfo out_info;
    uint32_t out_fourcc = 0;
    korvan_host::prepared_transform hq, fast;
    std::unique_ptr<uint16_t, decltype(&g_free)> widened{nullptr, &g_free};  // 10..14-bit frames
    std::unique_ptr<pixel_order_sink> sink;  // output orders the module does not write
    int warned_for = -1;  // the method whose fallback was reported
};

struct demosaic_state {
    explicit demosaic_state(GstDebugCategory *category) : core(category) {}
    element_core core;
    demosaic_settings settings;
    demosaic_stream stream;
    std::string refused;  // the last refusal posted, so that it is posted once
};

}  // namespace

struct KorvanDemosaic {
    GstBaseTransform parent;
    demosaic_state *state;
};
struct KorvanDemosaicClass {
    GstBaseTransformClass parent_class;
};

G_DEFINE_TYPE(KorvanDemosaic, korvan_demosaic, GST_TYPE_BASE_TRANSFORM)

namespace {

KorvanDemosaic *self_of(gpointer p) { return reinterpret_cast<KorvanDemosaic *>(p); }

GType method_type() {
    static GType type = 0;
    if (g_once_init_enter(&type)) {
        static const GEnumValue values[] = {
            {method_hq, "High-quality 5x5 demosaic with colour pipeline", "hq"},
            {method_fast, "Fast 3-row demosaic (8-bit Bayer to BGRx, BGRA, BGR)", "fast"},
            {0, nullptr, nullptr}};
        g_once_init_leave(&type, g_enum_register_static("KorvanDemosaicMethod", values));
    }
    return type;
}

// 8-bit packed RGB in every order (packed8_orders), from Bayer of any depth;
// 16-bit RGB from deeper Bayer.
const char *const yuv8_formats[] = {"Y444"};
const char *const packed16_formats[] = {"BGRA64_LE", "RGBA64_LE"};
const char *const yuv16_formats[] = {"Y444_16LE"};
// The module writes full-range YUV with BT.601 weights.
const char *const yuv_colorimetry = "1:4:0:0";

GstCaps *sink_template_caps() {
    size_t n = 0;
    const bayer_format *formats = bayer_formats(&n);
    GstStructure *s = gst_structure_new("video/x-bayer", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                        GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 0,
                                        1, G_MAXINT, 1, nullptr);
    std::vector<const char *> names;
    for (size_t k = 0; k < n; ++k) names.push_back(formats[k].name);
    set_format_list(s, names.data(), n);
    GstCaps *caps = gst_caps_new_empty();
    gst_caps_append_structure(caps, s);
    return caps;
}

GstCaps *src_template_caps() {
    return gst_caps_from_string(
        "video/x-raw, format=(string){ BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, RGB, BGR, BGRA64_LE, "
        "RGBA64_LE }, width=(int)[1, 2147483647], "
        "height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1]; "
        "video/x-raw, format=(string){ Y444, Y444_16LE }, width=(int)[1, 2147483647], "
        "height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1], colorimetry=(string)1:4:0:0");
}

GstStructure *renamed_copy(const GstStructure *s, const char *name) {
    GstStructure *c = gst_structure_copy(s);
    gst_structure_set_name(c, name);
    gst_structure_remove_fields(c, "format", "colorimetry", "chroma-site", nullptr);
    return c;
}


const char *hq_rule(const bayer_format &in) {
    return in.bits == 8 ? "the high-quality demosaic takes even widths and heights of at least 6x4 and writes "
                          "packed 8-bit RGB or Y444 from 8-bit Bayer"
                        : "the high-quality demosaic takes even widths and heights of at least 6x4 and writes "
                          "packed 8-bit RGB, BGRA64_LE, RGBA64_LE or Y444_16LE from Bayer samples deeper than 8 bits";
}
const char *fast_rule =
    "the fast demosaic takes 8-bit Bayer frames at least 18 pixels wide and 2 high and writes packed 8-bit RGB";

// The sizes each demosaic takes (the frame's and the output's are equal):
// the high-quality one even widths and heights from 6x4, the fast one (8-bit
// Bayer to packed RGB) any from 18x2.
struct size_rule {
    int min_width, min_height, step;
};
constexpr size_rule hq_sizes{6, 4, 2}, fast_sizes{18, 2, 1};

bool obeys(const size_rule &r, int w, int h) {
    return w >= r.min_width && h >= r.min_height && w % r.step == 0 && h % r.step == 0;
}

void set_range(GstStructure *s, const char *field, int min, int step) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_INT_RANGE);
    gst_value_set_int_range_step(&v, min, G_MAXINT - (step - 1), step);
    gst_structure_take_value(s, field, &v);
}

// `base` narrowed to the sizes of `rule`, appended to caps (nothing when no
// size of base obeys it).
void append_within(GstCaps *caps, GstStructure *base, const size_rule &rule) {
    GstStructure *sizes = gst_structure_new_empty(gst_structure_get_name(base));
    set_range(sizes, "width", rule.min_width, rule.step);
    set_range(sizes, "height", rule.min_height, rule.step);
    GstStructure *within = gst_structure_intersect(base, sizes);
    gst_structure_free(sizes);
    if (within) gst_caps_append_structure(caps, within);
}

// Appends `base` with the format list (and colorimetry) to caps, at the
// sizes of the high-quality demosaic and, for pairs the fast one serves, at
// its sizes too.
void append_with_formats(GstCaps *caps, const GstStructure *base, const char *const *names, size_t count,
                         const char *colorimetry, bool fast_serves) {
    if (count == 0) return;
    GstStructure *s = gst_structure_copy(base);
    set_format_list(s, names, count);
    if (colorimetry) gst_structure_set(s, "colorimetry", G_TYPE_STRING, colorimetry, nullptr);
    append_within(caps, s, hq_sizes);
    if (fast_serves) append_within(caps, s, fast_sizes);
    gst_structure_free(s);
}

// Frames are progressive: other interlace modes are not demosaicked.
bool progressive(const GstStructure *s) {
    const char *mode = gst_structure_get_string(s, "interlace-mode");
    return mode == nullptr || g_str_equal(mode, "progressive");
}

// The reason the library refuses a fixed Bayer structure, "" when it does not.
std::string refusal_of(const GstStructure *s) {
    const bayer_format *f = bayer_format_by_name(gst_structure_get_string(s, "format"));
    int w = 0, h = 0;
    if (!f || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return "";
    if (!progressive(s))
        return std::string("Cannot demosaic ") + gst_structure_get_string(s, "interlace-mode") +
               " frames|the demosaic takes progressive frames";
    if (obeys(hq_sizes, w, h) || (f->bits == 8 && obeys(fast_sizes, w, h))) return "";
    char text[160];
    snprintf(text, sizeof text, "Cannot demosaic %s %dx%d|", f->name, w, h);
    return text + std::string(hq_rule(*f)) + "; " + fast_rule;
}

// Posts the refusal of a stream's caps as an element error, once for the
// same refusal however often negotiation asks again.
void post_refusal(GstBaseTransform *trans, const std::string &refusal) {
    demosaic_state &st = *self_of(trans)->state;
    GST_OBJECT_LOCK(trans);
    const bool posted = st.refused == refusal;
    st.refused = refusal;
    GST_OBJECT_UNLOCK(trans);
    if (posted) return;
    const size_t bar = refusal.find('|');
    GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("%s", refusal.substr(0, bar).c_str()),
                      ("%s", refusal.substr(bar + 1).c_str()));
}

// Where negotiation can only fail here (fixed Bayer caps at a size or in
// a mode the library refuses, and nothing else offered), says why.
void report_refusal(GstBaseTransform *trans, GstCaps *bayer) {
    if (bayer == nullptr || gst_caps_is_empty(bayer) || gst_caps_is_any(bayer)) return;
    std::string first;
    for (guint i = 0; i < gst_caps_get_size(bayer); ++i) {
        const std::string r = refusal_of(gst_caps_get_structure(bayer, i));
        if (r.empty()) return;
        if (first.empty()) first = r;
    }
    post_refusal(trans, first);
}

// Bayer caps give raw caps and back, at the sizes and in the interlace mode
// the library takes, so that upstream (videoscale, a camera's size list)
// can choose a size that works. The pairs do not depend on the method:
// where the fast demosaic does not serve a pair, the high-quality one runs.
GstCaps *demosaic_transform_caps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps,
                                 GstCaps *filter) {
    GstCaps *out = gst_caps_new_empty();
    size_t n = 0;
    const bayer_format *formats = bayer_formats(&n);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        if (!progressive(s)) continue;
        if (direction == GST_PAD_SINK) {
            bool has8 = false, has16 = false;
            for (size_t k = 0; k < n; ++k)
                if (admits_format(s, formats[k].name)) (formats[k].bits == 8 ? has8 : has16) = true;
            GstStructure *base = renamed_copy(s, "video/x-raw");
            const size_t orders = G_N_ELEMENTS(packed8_orders);
            if (has8) append_with_formats(out, base, packed8_orders, orders, nullptr, true);
            if (has16) append_with_formats(out, base, packed16_formats, G_N_ELEMENTS(packed16_formats), nullptr, false);
            if (has8) append_with_formats(out, base, yuv8_formats, 1, yuv_colorimetry, false);
            if (has16) append_with_formats(out, base, yuv16_formats, 1, yuv_colorimetry, false);
            if (has16) append_with_formats(out, base, packed8_orders, orders, nullptr, false);
            gst_structure_free(base);
        } else {
            bool packed8 = false, packed16 = false;
            for (const char *f : packed8_orders) packed8 = packed8 || admits_format(s, f);
            for (const char *f : packed16_formats) packed16 = packed16 || admits_format(s, f);
            const bool has8 = packed8 || admits_format(s, "Y444");
            const bool has16 = packed8 || packed16 || admits_format(s, "Y444_16LE");
            std::vector<const char *> names8, names16;
            for (size_t k = 0; k < n; ++k) {
                if (formats[k].bits == 8 && has8) names8.push_back(formats[k].name);
                if (formats[k].bits != 8 && has16) names16.push_back(formats[k].name);
            }
            // The fast demosaic serves 8-bit Bayer to packed RGB only.
            GstStructure *base = renamed_copy(s, "video/x-bayer");
            append_with_formats(out, base, names8.data(), names8.size(), nullptr, packed8);
            append_with_formats(out, base, names16.data(), names16.size(), nullptr, false);
            gst_structure_free(base);
        }
    }
    out = filtered_caps(out, filter);
    if (gst_caps_is_empty(out)) report_refusal(trans, direction == GST_PAD_SINK ? caps : filter);
    return out;
}

int32_t bayer_stride(const bayer_format &f, int32_t width) {
    // Rows of Bayer buffers without a GstVideoMeta start on 4-byte
    // boundaries, as bayer2rgb and rgb2bayer lay them out.
    return int32_t(GST_ROUND_UP_4(int64_t(width) * f.sample_bytes));
}

gboolean demosaic_transform_size(GstBaseTransform *, GstPadDirection direction, GstCaps *, gsize,
                                 GstCaps *othercaps, gsize *othersize) {
    if (direction == GST_PAD_SINK) {
        GstVideoInfo info;
        if (!gst_video_info_from_caps(&info, othercaps)) return FALSE;
        *othersize = GST_VIDEO_INFO_SIZE(&info);
        return TRUE;
    }
    const GstStructure *s = gst_caps_get_structure(othercaps, 0);
    const bayer_format *f = bayer_format_by_name(gst_structure_get_string(s, "format"));
    int w = 0, h = 0;
    if (!f || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return FALSE;
    *othersize = gsize(bayer_stride(*f, w)) * gsize(h);
    return TRUE;
}

gboolean demosaic_set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
    demosaic_state &st = *self_of(trans)->state;
    demosaic_stream &stream = st.stream;
    const GstStructure *s = gst_caps_get_structure(incaps, 0);
    const bayer_format *in = bayer_format_by_name(gst_structure_get_string(s, "format"));
    int w = 0, h = 0;
    GstVideoInfo out_info;
    if (!in || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) ||
        !gst_video_info_from_caps(&out_info, outcaps)) {
        GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("Invalid caps"),
                          ("cannot convert %" GST_PTR_FORMAT " to %" GST_PTR_FORMAT, incaps, outcaps));
        return FALSE;
    }
    // Pitches are signed 32-bit: rows of Bayer samples and of the widest
    // output pixels (8 bytes) must fit.
    if (int64_t(w) * 8 > G_MAXINT32) {
        GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("Cannot demosaic frames %d pixels wide", w),
                          ("rows of more than 2 GiB do not fit the library's 32-bit pitches"));
        return FALSE;
    }
    // What the module writes: the output format itself, or rows the sink
    // of the output order turns into it stripe by stripe.
    const GstVideoFormat out_format = GST_VIDEO_INFO_FORMAT(&out_info);
    const uint32_t packed = module_fourcc_for(out_format, in->bits != 8);
    const uint32_t out_fourcc = packed ? packed : fourcc_of_video_format(out_format);
    std::unique_ptr<pixel_order_sink> sink;
    if (packed && !written_by_module(out_format, packed)) sink.reset(new pixel_order_sink(out_format, packed));
    const img_type src_type{in->fourcc, w, h, 0};
    const img_type dst_type{out_fourcc, GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info), 0};
    const korvan_host::prepared_transform hq = st.core.prepare(korvan_slot_demosaic_hq, dst_type, src_type);
    const korvan_host::prepared_transform fast = st.core.prepare(korvan_slot_demosaic_fast, dst_type, src_type);
    if (!hq && !fast) {
        char text[200];
        snprintf(text, sizeof text, "Cannot demosaic %s %dx%d to %s %dx%d|", in->name, w, h,
                 gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&out_info)), GST_VIDEO_INFO_WIDTH(&out_info),
                 GST_VIDEO_INFO_HEIGHT(&out_info));
        post_refusal(trans, text + std::string(hq_rule(*in)) + "; " + fast_rule);
        return FALSE;
    }
    std::unique_ptr<uint16_t, decltype(&g_free)> widened(nullptr, &g_free);
    if (needs_widening(*in)) {
        widened.reset(static_cast<uint16_t *>(g_try_malloc(gsize(w) * gsize(h) * 2)));
        if (!widened) {
            GST_ELEMENT_ERROR(trans, RESOURCE, NO_SPACE_LEFT, ("Out of memory"),
                              ("no room for a %dx%d frame of 16-bit samples", w, h));
            return FALSE;
        }
    }
    stream.in = in;
    stream.width = w;
    stream.height = h;
    stream.in_stride = bayer_stride(*in, w);
    stream.out_info = out_info;
    stream.out_fourcc = out_fourcc;
    stream.hq = hq;
    stream.fast = fast;
    stream.widened = std::move(widened);
    stream.sink = std::move(sink);
    stream.warned_for = -1;
    GST_DEBUG_OBJECT(trans, "%s %dx%d to %s (hq %s, fast %s)", in->name, w, h,
                     gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&out_info)), hq ? "yes" : "no",
                     fast ? "yes" : "no");
    return TRUE;
}

gboolean demosaic_propose_allocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
    // Upstream may send rows with any stride and offset, described by a
    // GstVideoMeta: they are read where they are.
    gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
    return GST_BASE_TRANSFORM_CLASS(korvan_demosaic_parent_class)->propose_allocation(trans, decide_query, query);
}

gboolean demosaic_decide_allocation(GstBaseTransform *trans, GstQuery *query) {
    // Without a pool from downstream, output frames come from a pool of
    // our own rather than a fresh allocation (and fresh pages) per frame.
    if (gst_query_get_n_allocation_pools(query) == 0) {
        GstCaps *caps = nullptr;
        gst_query_parse_allocation(query, &caps, nullptr);
        GstVideoInfo info;
        if (caps && gst_video_info_from_caps(&info, caps)) {
            GstBufferPool *pool = gst_video_buffer_pool_new();
            gst_query_add_allocation_pool(query, pool, guint(GST_VIDEO_INFO_SIZE(&info)), 2, 0);
            gst_object_unref(pool);
        }
    }
    align_allocation(query);
    return GST_BASE_TRANSFORM_CLASS(korvan_demosaic_parent_class)->decide_allocation(trans, query);
}

color_params color_params_of(const demosaic_settings &s) {
    color_params p{};
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) p.color_matrix[i][j] = s.matrix[3 * i + j];
    p.color_matrix_enabled = s.matrix_enabled ? 1 : 0;
    p.contrast = s.contrast;
    p.brightness = s.brightness;
    p.saturation = s.saturation;
    p.hue = s.hue;
    p.gain_r = s.gain_r;
    p.gain_g = s.gain_g;
    p.gain_b = s.gain_b;
    return p;
}

fast_demosaic_params fast_params_of(const demosaic_settings &s) {
    fast_demosaic_params p{};
    for (int k = 0; k < 9; ++k) {
        const float v = nearbyintf(s.matrix[k] * 64.0f);
        p.matrix[k] = int16_t(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : v);
    }
    p.apply_matrix = s.matrix_enabled ? 1 : 0;
    p.smooth_green = s.smooth_green ? 1 : 0;
    return p;
}

GstFlowReturn demosaic_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    demosaic_state &st = *self_of(trans)->state;
    demosaic_stream &stream = st.stream;
    if (stream.in == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    GST_OBJECT_LOCK(trans);
    const demosaic_settings settings = st.settings;
    GST_OBJECT_UNLOCK(trans);

    const bool fast = bool(stream.fast) && (settings.method == method_fast || !stream.hq);
    if (fast != (settings.method == method_fast) && stream.warned_for != settings.method) {
        stream.warned_for = settings.method;
        GST_ELEMENT_WARNING(trans, STREAM, FORMAT, ("Running the %s demosaic", fast ? "fast" : "high-quality"),
                            ("%s", fast ? hq_rule(*stream.in) : fast_rule));
    }

    const bayer_format &in = *stream.in;
    const plane_place place{0, stream.in_stride, gint64(stream.width) * in.sample_bytes};
    mapped_frame src_frame, out;
    if (!src_frame.map(GST_ELEMENT(trans), "input", inbuf, GST_MAP_READ, in.name, stream.width, stream.height, 1,
                       &place) ||
        !out.map(GST_ELEMENT(trans), "output", outbuf, GST_MAP_WRITE, stream.out_info))
        return GST_FLOW_ERROR;
    img_buffer src = src_frame.image(in.fourcc);
    if (stream.widened) {
        widen_bayer_to_16(stream.widened.get(), ptrdiff_t(stream.width) * 2, src_frame.data(0), src_frame.stride(0),
                          stream.width, stream.height, in.bits, in.big_endian);
        src.planes[0] = {reinterpret_cast<uint8_t *>(stream.widened.get()), stream.width * 2};
    }
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(trans));
    if (!runner) return GST_FLOW_ERROR;
    korvan_host::status s;
    if (stream.sink) {
        // The module writes each stripe into the runner's scratch rows, the
        // sink moves it into the frame in the output's order.
        stream.sink->set_frame(out.data(0), out.stride(0));
        img_buffer dst{};
        dst.type = {stream.out_fourcc, stream.width, stream.height, 0};
        s = fast ? runner->demosaic_fast(stream.fast, dst, src, fast_params_of(settings), *stream.sink)
                 : runner->demosaic_hq(stream.hq, dst, src, color_params_of(settings), *stream.sink);
    } else {
        const img_buffer dst = out.image(stream.out_fourcc);
        s = fast ? runner->demosaic_fast(stream.fast, dst, src, fast_params_of(settings))
                 : runner->demosaic_hq(stream.hq, dst, src, color_params_of(settings));
    }
    if (!s.ok()) {
        GST_ELEMENT_ERROR(trans, STREAM, FAILED, ("Demosaic failed"), ("%s", s.message().c_str()));
        return GST_FLOW_ERROR;
    }
    return GST_FLOW_OK;
}

gboolean demosaic_start(GstBaseTransform *trans) {
    return self_of(trans)->state->core.start(GST_ELEMENT(trans));
}

gboolean demosaic_stop(GstBaseTransform *trans) {
    demosaic_state &st = *self_of(trans)->state;
    st.stream = demosaic_stream();
    GST_OBJECT_LOCK(trans);
    st.refused.clear();
    GST_OBJECT_UNLOCK(trans);
    st.core.stop();
    return TRUE;
}

// "a, b, c, ..." with nine numbers; false for anything else.
bool parse_matrix(const char *text, float out[9]) {
    const char *p = text;
    for (int k = 0; k < 9; ++k) {
        while (*p == ' ' || *p == ',' || *p == '\t') ++p;
        char *end = nullptr;
        const double v = g_ascii_strtod(p, &end);
        if (end == p || !isfinite(v)) return false;
        out[k] = float(v);
        p = end;
    }
    while (*p == ' ' || *p == ',' || *p == '\t') ++p;
    return *p == '\0';
}

void demosaic_set_property(GObject *object, guint id, const GValue *value, GParamSpec *pspec) {
    KorvanDemosaic *self = self_of(object);
    demosaic_settings &s = self->state->settings;
    GST_OBJECT_LOCK(self);
    if (!self->state->core.set_property(id, value)) switch (id) {
            case prop_method: s.method = g_value_get_enum(value); break;
            case prop_contrast: s.contrast = g_value_get_float(value); break;
            case prop_brightness: s.brightness = g_value_get_float(value); break;
            case prop_saturation: s.saturation = g_value_get_float(value); break;
            case prop_hue: s.hue = g_value_get_float(value); break;
            case prop_gain_r: s.gain_r = g_value_get_float(value); break;
            case prop_gain_g: s.gain_g = g_value_get_float(value); break;
            case prop_gain_b: s.gain_b = g_value_get_float(value); break;
            case prop_smooth_green: s.smooth_green = g_value_get_boolean(value); break;
            case prop_color_matrix: {
                const char *text = g_value_get_string(value);
                float m[9];
                if (text == nullptr || text[0] == '\0') {
                    s.matrix_enabled = false;
                    s.matrix_text.clear();
                } else if (parse_matrix(text, m)) {
                    s.matrix_enabled = true;
                    s.matrix_text = text;
                    for (int k = 0; k < 9; ++k) s.matrix[k] = m[k];
                } else {
                    g_warning("korvandemosaic: color-matrix needs nine numbers, row by row; \"%s\" ignored", text);
                }
                break;
            }
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    GST_OBJECT_UNLOCK(self);
}

void demosaic_get_property(GObject *object, guint id, GValue *value, GParamSpec *pspec) {
    KorvanDemosaic *self = self_of(object);
    const demosaic_settings &s = self->state->settings;
    GST_OBJECT_LOCK(self);
    if (!self->state->core.get_property(id, value)) switch (id) {
            case prop_method: g_value_set_enum(value, s.method); break;
            case prop_contrast: g_value_set_float(value, s.contrast); break;
            case prop_brightness: g_value_set_float(value, s.brightness); break;
            case prop_saturation: g_value_set_float(value, s.saturation); break;
            case prop_hue: g_value_set_float(value, s.hue); break;
            case prop_gain_r: g_value_set_float(value, s.gain_r); break;
            case prop_gain_g: g_value_set_float(value, s.gain_g); break;
            case prop_gain_b: g_value_set_float(value, s.gain_b); break;
            case prop_smooth_green: g_value_set_boolean(value, s.smooth_green); break;
            case prop_color_matrix: g_value_set_string(value, s.matrix_text.c_str()); break;
            default: G_OBJECT_WARN_INVALID_PROPERTY_ID(object, id, pspec); break;
        }
    GST_OBJECT_UNLOCK(self);
}

void demosaic_finalize(GObject *object) {
    delete self_of(object)->state;
    G_OBJECT_CLASS(korvan_demosaic_parent_class)->finalize(object);
}

constexpr GParamFlags live_flags =
    GParamFlags(G_PARAM_READWRITE | G_PARAM_STATIC_STRINGS | GST_PARAM_MUTABLE_PLAYING | GST_PARAM_CONTROLLABLE);

void install_float(GObjectClass *klass, guint id, const char *name, const char *blurb, float lo, float hi,
                   float def) {
    g_object_class_install_property(klass, id, g_param_spec_float(name, name, blurb, lo, hi, def, live_flags));
}

}  // namespace

static void korvan_demosaic_class_init(KorvanDemosaicClass *klass) {
    GST_DEBUG_CATEGORY_INIT(korvan_demosaic_debug, "korvandemosaic", 0, "Bayer demosaic");
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    GstElementClass *element = GST_ELEMENT_CLASS(klass);
    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    gobject->set_property = demosaic_set_property;
    gobject->get_property = demosaic_get_property;
    gobject->finalize = demosaic_finalize;

    install_core_properties(gobject);
    g_object_class_install_property(
        gobject, prop_method,
        g_param_spec_enum("method", "Method",
                          "Demosaic: hq (5x5, colour pipeline) or fast (3 rows; 8-bit Bayer to BGRx, BGRA, BGR; "
                          "other pairs run hq)",
                          method_type(), method_hq, live_flags));
    install_float(gobject, prop_contrast, "contrast", "Luma contrast (hq), clamped to -2..2; 0: unchanged", -2, 2, 0);
    install_float(gobject, prop_brightness, "brightness", "Luma offset in units of full scale (hq); 0: none", -1, 1,
                  0);
    install_float(gobject, prop_saturation, "saturation", "Chroma gain (hq); 1: unchanged, 0: grey", -16, 16, 1);
    install_float(gobject, prop_hue, "hue", "Chroma mixing angle in half-turns (hq); 0: unchanged", -2, 2, 0);
    install_float(gobject, prop_gain_r, "gain-r", "Gain of red (hq)", -64, 64, 1);
    install_float(gobject, prop_gain_g, "gain-g", "Gain of green (hq)", -64, 64, 1);
    install_float(gobject, prop_gain_b, "gain-b", "Gain of blue (hq)", -64, 64, 1);
    g_object_class_install_property(
        gobject, prop_color_matrix,
        g_param_spec_string("color-matrix", "Colour matrix",
                            "3x3 camera colour matrix, nine numbers row by row (output R, G, B from input R, G, "
                            "B); empty: none. The fast demosaic applies it in steps of 1/64",
                            "", live_flags));
    g_object_class_install_property(
        gobject, prop_smooth_green,
        g_param_spec_boolean("smooth-green", "Smooth green", "Smooth green samples in flat areas (fast)", FALSE,
                             live_flags));

    gst_element_class_set_static_metadata(element, "Korvan Bayer demosaic", "Filter/Converter/Video",
                                          "Converts video/x-bayer to video/x-raw (5x5 high-quality or fast 3-row)",
                                          "Korvan image-filter developers");
    GstCaps *sink = sink_template_caps();
    GstCaps *src = src_template_caps();
    gst_element_class_add_pad_template(element, gst_pad_template_new("sink", GST_PAD_SINK, GST_PAD_ALWAYS, sink));
    gst_element_class_add_pad_template(element, gst_pad_template_new("src", GST_PAD_SRC, GST_PAD_ALWAYS, src));
    gst_caps_unref(sink);
    gst_caps_unref(src);

    trans->start = demosaic_start;
    trans->stop = demosaic_stop;
    trans->transform_caps = demosaic_transform_caps;
    trans->transform_size = demosaic_transform_size;
    trans->set_caps = demosaic_set_caps;
    trans->propose_allocation = demosaic_propose_allocation;
    trans->decide_allocation = demosaic_decide_allocation;
    trans->transform = demosaic_transform;
    trans->passthrough_on_same_caps = FALSE;
    gst_type_mark_as_plugin_api(method_type(), GstPluginAPIFlags(0));
}

static void korvan_demosaic_init(KorvanDemosaic *self) {
    self->state = new demosaic_state(korvan_demosaic_debug);
    // Late frames are dropped, as videoconvert and the other elements do:
    // the high-quality demosaic of a large frame takes milliseconds.
    gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
}
