/*
 * Negotiates between Bayer and raw video caps and prepares the data a negotiated stream needs.
 * bayer_transform_caps rewrites each progressive structure for the opposite pad and narrows it to
 * the demosaics' sizes; when nothing remains, report_refusal collects a reason from refusal_of and
 * refusal_memo keeps it from being posted repeatedly. Once caps are fixed, bayer_stream_of_caps
 * records format, size and stride, and map_bayer_frames depends on that record, so it has to
 * succeed first. bayer_stride supplies the default row layout to both the size calculation and the
 * mapping, which keeps them in agreement.
 */
#include "gstreamer/bayer_caps.h"

#include <math.h>
#include <stdio.h>

#include <vector>

#include "gstreamer/pixel_orders.h"

namespace korvan_gst {

namespace {

// 8-bit packed RGB in every order (packed8_orders), from Bayer of any depth;
// 16-bit RGB from deeper Bayer (and from 8-bit Bayer where an element says).
const char *const yuv8_formats[] = {"Y444"};
const char *const packed16_formats[] = {"BGRA64_LE", "RGBA64_LE"};
const char *const yuv16_formats[] = {"Y444_16LE"};
// The module writes full-range YUV with BT.601 weights.
const char *const yuv_colorimetry = "1:4:0:0";

}  // namespace

GstCaps *bayer_sink_template_caps() {
    size_t n = 0;
    const bayer_format *formats = bayer_formats(&n);
    GstStructure *s = gst_structure_new("video/x-bayer", "width", GST_TYPE_INT_RANGE, 1, G_MAXINT, "height",
                                        GST_TYPE_INT_RANGE, 1, G_MAXINT, "framerate", GST_TYPE_FRACTION_RANGE, 0,
                                        1, G_MAXINT, 1, nullptr);
    std::vector<const char *> names;
    for (size_t k = 0; k < n; ++k) names.push_back(formats[k].name);
    set_format_list(s, names.data(), n);
    GstCaps *caps = gst_caps_new_empty();
    // The caps take ownership of s here, so it must not be freed afterwards; the caller owns the
    // returned caps.
    gst_caps_append_structure(caps, s);
    return caps;
}

GstCaps *bayer_src_template_caps() {
    return gst_caps_from_string(
        "video/x-raw, format=(string){ BGRx, RGBx, xRGB, xBGR, BGRA, RGBA, ARGB, ABGR, RGB, BGR, BGRA64_LE, "
        "RGBA64_LE }, width=(int)[1, 2147483647], "
        "height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1]; "
        "video/x-raw, format=(string){ Y444, Y444_16LE }, width=(int)[1, 2147483647], "
        "height=(int)[1, 2147483647], framerate=(fraction)[0/1, 2147483647/1], colorimetry=(string)1:4:0:0");
}

namespace {

// Carries size, framerate and other shared fields to the opposite side, but drops the fields that
// describe the old pixel format, which would otherwise constrain the new one. The caller frees the
// copy.
GstStructure *renamed_copy(const GstStructure *s, const char *name) {
    GstStructure *c = gst_structure_copy(s);
    gst_structure_set_name(c, name);
    gst_structure_remove_fields(c, "format", "colorimetry", "chroma-site", nullptr);
    return c;
}


}  // namespace

// The sizes in this text and in fast_rule repeat hq_sizes and fast_sizes by hand, so a change to
// either rule has to be made in both places.
const char *hq_rule(const bayer_format &in) {
    return in.bits == 8 ? "the high-quality demosaic takes even widths and heights of at least 6x4 and writes "
                          "packed 8-bit RGB or Y444 from 8-bit Bayer"
                        : "the high-quality demosaic takes even widths and heights of at least 6x4 and writes "
                          "packed 8-bit RGB, BGRA64_LE, RGBA64_LE or Y444_16LE from Bayer samples deeper than 8 bits";
}
const char *const fast_rule =
    "the fast demosaic takes 8-bit Bayer frames at least 18 pixels wide and 2 high and writes packed 8-bit RGB";

namespace {

// The sizes each demosaic takes (the frame's and the output's are equal):
// the high-quality one even widths and heights from 6x4, the fast one (8-bit
// Bayer to packed RGB) any from 18x2.
struct size_rule {
    int min_width, min_height, step;
};
// A 19x3 frame obeys only the fast rule because its sides are odd, while 6x4 obeys only the
// high-quality one because it is too narrow for the fast.
constexpr size_rule hq_sizes{6, 4, 2}, fast_sizes{18, 2, 1};

bool obeys(const size_rule &r, int w, int h) {
    return w >= r.min_width && h >= r.min_height && w % r.step == 0 && h % r.step == 0;
}

void set_range(GstStructure *s, const char *field, int min, int step) {
    GValue v = G_VALUE_INIT;
    g_value_init(&v, GST_TYPE_INT_RANGE);
    // GStreamer requires both ends of a stepped range to be multiples of the step. With step 2 the
    // upper end becomes 2147483646, and with step 1 it stays G_MAXINT.
    gst_value_set_int_range_step(&v, min, G_MAXINT - (step - 1), step);
    gst_structure_take_value(s, field, &v);
}

// `base` narrowed to the sizes of `rule`, appended to caps (nothing when no
// size of base obeys it).
void append_within(GstCaps *caps, GstStructure *base, const size_rule &rule) {
    // The temporary structure has the same name as base, since structures with different names do
    // not intersect. It holds only the two size ranges, so the other fields of base pass through
    // unchanged.
    GstStructure *sizes = gst_structure_new_empty(gst_structure_get_name(base));
    set_range(sizes, "width", rule.min_width, rule.step);
    set_range(sizes, "height", rule.min_height, rule.step);
    // The result is null when, for example, base has a fixed width of 641 and the rule has step 2.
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
    // Each call intersects s anew without changing it, so one copy serves both rules. A size such
    // as 640x480 obeys both and is then appended twice, which caps permit.
    append_within(caps, s, hq_sizes);
    if (fast_serves) append_within(caps, s, fast_sizes);
    gst_structure_free(s);
}

// Frames are progressive: other interlace modes are not demosaicked.
bool progressive(const GstStructure *s) {
    const char *mode = gst_structure_get_string(s, "interlace-mode");
    // A missing mode counts as progressive, so caps that never mention interlacing are accepted.
    return mode == nullptr || g_str_equal(mode, "progressive");
}

}  // namespace

// The reason the library refuses a fixed Bayer structure, "" when it does not.
std::string refusal_of(const GstStructure *s, const bayer_outputs &outputs) {
    const bayer_format *f = bayer_format_by_name(gst_structure_get_string(s, "format"));
    int w = 0, h = 0;
    // Reading an integer fails on a range, so caps whose size is still open yield no reason, just
    // like unknown formats.
    if (!f || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h)) return "";
    if (!progressive(s))
        return std::string("Cannot demosaic ") + gst_structure_get_string(s, "interlace-mode") +
               " frames|the demosaic takes progressive frames";
    const bool fast = outputs.fast_sizes && f->bits == 8;
    // With fast sizes offered, 8-bit 641x480 fails the even-size rule but passes the fast one, so
    // it is accepted. 16x3 fails both and gets a message naming both rules.
    if (obeys(hq_sizes, w, h) || (fast && obeys(fast_sizes, w, h))) return "";
    char text[160];
    snprintf(text, sizeof text, "Cannot demosaic %s %dx%d|", f->name, w, h);
    return text + std::string(hq_rule(*f)) + (fast ? std::string("; ") + fast_rule : std::string());
}

// The comparison and the update of last_ happen under one lock, so two threads negotiating at once
// cannot both post the same refusal. The lock is released before the error is posted, because
// posting a message takes the element's object lock itself and that lock is not recursive.
void refusal_memo::post(GstElement *element, const std::string &refusal) {
    GST_OBJECT_LOCK(element);
    const bool posted = last_ == refusal;
    last_ = refusal;
    GST_OBJECT_UNLOCK(element);
    if (posted) return;
    // The text before the bar becomes the message and the rest the debug detail. Without a bar,
    // npos + 1 wraps to 0 and the whole string serves as both.
    const size_t bar = refusal.find('|');
    GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, ("%s", refusal.substr(0, bar).c_str()),
                      ("%s", refusal.substr(bar + 1).c_str()));
}

// Forgetting the last refusal lets the same one be reported again after a restart.
void refusal_memo::clear(GstElement *element) {
    GST_OBJECT_LOCK(element);
    last_.clear();
    GST_OBJECT_UNLOCK(element);
}

namespace {

// Where negotiation can only fail here (fixed Bayer caps at a size or in
// a mode the library refuses, and nothing else offered), says why.
void report_refusal(GstElement *element, refusal_memo &memo, GstCaps *bayer, const bayer_outputs &outputs) {
    // A null pointer is expected here, since the filter handed over in the source direction may be
    // absent. Caps of ANY contain no structures to examine.
    if (bayer == nullptr || gst_caps_is_empty(bayer) || gst_caps_is_any(bayer)) return;
    std::string first;
    for (guint i = 0; i < gst_caps_get_size(bayer); ++i) {
        const std::string r = refusal_of(gst_caps_get_structure(bayer, i), outputs);
        // One structure without a reason is enough to stay silent, because the failure may then
        // lie with the other side's caps. Otherwise the first reason found is reported.
        if (r.empty()) return;
        if (first.empty()) first = r;
    }
    memo.post(element, first);
}

}  // namespace

// Bayer caps give raw caps and back, at the sizes and in the interlace mode
// the library takes, so that upstream (videoscale, a camera's size list)
// can choose a size that works.
GstCaps *bayer_transform_caps(GstElement *element, refusal_memo &memo, GstPadDirection direction, GstCaps *caps,
                              GstCaps *filter, const bayer_outputs &outputs) {
    GstCaps *out = gst_caps_new_empty();
    size_t n = 0;
    const bayer_format *formats = bayer_formats(&n);
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure *s = gst_caps_get_structure(caps, i);
        if (!progressive(s)) continue;
        if (direction == GST_PAD_SINK) {
            // A format list may mix depths, so both flags can be set by one structure and each
            // then contributes its own outputs.
            bool has8 = false, has16 = false;
            for (size_t k = 0; k < n; ++k)
                if (admits_format(s, formats[k].name)) (formats[k].bits == 8 ? has8 : has16) = true;
            GstStructure *base = renamed_copy(s, "video/x-raw");
            const size_t orders = G_N_ELEMENTS(packed8_orders);
            // The order of the appended structures expresses preference. Input of 8 bits lists
            // packed 8-bit RGB first, while purely deeper input lists 16-bit RGB, then Y444_16LE,
            // and packed 8-bit RGB last. Only the 8-bit pairing with packed 8-bit RGB passes the
            // fast sizes on.
            if (has8) append_with_formats(out, base, packed8_orders, orders, nullptr, outputs.fast_sizes);
            if (has16 || (has8 && outputs.wide_from_8bit))
                append_with_formats(out, base, packed16_formats, G_N_ELEMENTS(packed16_formats), nullptr, false);
            if (has8) append_with_formats(out, base, yuv8_formats, 1, yuv_colorimetry, false);
            if (has16) append_with_formats(out, base, yuv16_formats, 1, yuv_colorimetry, false);
            if (has16) append_with_formats(out, base, packed8_orders, orders, nullptr, false);
            gst_structure_free(base);
        } else {
            bool packed8 = false, packed16 = false;
            for (const char *f : packed8_orders) packed8 = packed8 || admits_format(s, f);
            for (const char *f : packed16_formats) packed16 = packed16 || admits_format(s, f);
            bool has8 = packed8 || admits_format(s, "Y444");
            // Packed 8-bit RGB can be made from either depth, so it sets both flags, whereas each
            // Y444 variant leads back to a single depth.
            const bool has16 = packed8 || packed16 || admits_format(s, "Y444_16LE");
            // This mirrors the wide_from_8bit test of the sink direction; the two have to agree or
            // negotiation would accept a pair one way and reject it the other. With the flag off,
            // raw caps holding only BGRA64_LE lead to the deeper Bayer formats alone.
            has8 = has8 || (packed16 && outputs.wide_from_8bit);
            std::vector<const char *> names8, names16;
            for (size_t k = 0; k < n; ++k) {
                if (formats[k].bits == 8 && has8) names8.push_back(formats[k].name);
                if (formats[k].bits != 8 && has16) names16.push_back(formats[k].name);
            }
            // The fast demosaic serves 8-bit Bayer to packed RGB only.
            GstStructure *base = renamed_copy(s, "video/x-bayer");
            append_with_formats(out, base, names8.data(), names8.size(), nullptr, packed8 && outputs.fast_sizes);
            append_with_formats(out, base, names16.data(), names16.size(), nullptr, false);
            gst_structure_free(base);
        }
    }
    out = filtered_caps(out, filter);
    // Reasons can only be derived from Bayer caps, which are the input caps in the sink direction
    // and the filter in the other.
    if (gst_caps_is_empty(out)) report_refusal(element, memo, direction == GST_PAD_SINK ? caps : filter, outputs);
    return out;
}

// With one-byte samples a width of 641 gives 644 bytes, and with two-byte samples 1282 becomes
// 1284. The product is formed in 64 bits and narrowed at the end, so the width has to be one whose
// stride fits an int32.
int32_t bayer_stride(const bayer_format &f, int32_t width) {
    // Rows of Bayer buffers without a GstVideoMeta start on 4-byte
    // boundaries, as bayer2rgb and rgb2bayer lay them out.
    return int32_t(GST_ROUND_UP_4(int64_t(width) * f.sample_bytes));
}

// The direction names the pad that caps belong to, so othercaps are raw video for the sink and
// Bayer for the source. Raw sizes come from GstVideoInfo; a Bayer size is stride times height, for
// instance 644 * 480 = 309120 bytes for 641x480 with one-byte samples.
gboolean bayer_transform_size(GstBaseTransform *, GstPadDirection direction, GstCaps *, gsize,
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


// A pool proposed by downstream is left in place, and the alignment step runs in either case. The
// new pool asks for at least 2 buffers and sets no upper limit, which is what 0 means. The query
// keeps its own reference, so the local one is dropped.
void offer_own_pool(GstQuery *query) {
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
}

// Reads numbers with g_ascii_strtod, so the decimal sign is a point in every locale. Runs of
// blanks, tabs and commas count as one separator, and a tenth number fails the final end-of-text
// test. On failure out may already hold some values, and text must not be null.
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

// Parsing goes into a local array so that a text failing at, say, the seventh number leaves the
// current matrix untouched. Switching off clears only the flag and the text; the old coefficients
// stay in m.
void matrix_setting::set(const GValue *value) {
    const char *given = g_value_get_string(value);
    float parsed[9];
    if (given == nullptr || given[0] == '\0') {
        enabled = false;
        text.clear();
    } else if (parse_matrix(given, parsed)) {
        enabled = true;
        text = given;
        for (int k = 0; k < 9; ++k) m[k] = parsed[k];
    } else {
        g_warning("%s: color-matrix needs nine numbers, row by row; \"%s\" ignored", element, given);
    }
}

void matrix_setting::to_params(color_params &p) const {
    // The nine values are stored row by row, so k = 5 lands in row 1, column 2. They are copied
    // even when the matrix is off, and the flag tells the two cases apart.
    for (int k = 0; k < 9; ++k) p.color_matrix[k / 3][k % 3] = m[k];
    p.color_matrix_enabled = enabled ? 1 : 0;
}

void install_matrix_property(GObjectClass *klass, guint id, const char *nick, const char *blurb) {
    g_object_class_install_property(klass, id,
                                    g_param_spec_string("color-matrix", nick, blurb, "", live_property_flags));
}

// Both caps must be fixed. The input fields are assigned only after every check has passed, but
// out_info is filled during the check itself, so a stream should not be used after false.
bool bayer_stream_of_caps(GstCaps *incaps, GstCaps *outcaps, bayer_stream &stream) {
    const GstStructure *s = gst_caps_get_structure(incaps, 0);
    const bayer_format *in = bayer_format_by_name(gst_structure_get_string(s, "format"));
    int w = 0, h = 0;
    if (!in || !gst_structure_get_int(s, "width", &w) || !gst_structure_get_int(s, "height", &h) ||
        !gst_video_info_from_caps(&stream.out_info, outcaps))
        return false;
    stream.in = in;
    stream.width = w;
    stream.height = h;
    stream.in_stride = bayer_stride(*in, w);
    return true;
}

gboolean refuse_caps(GstElement *element, const char *verb, GstCaps *incaps, GstCaps *outcaps) {
    GST_ELEMENT_ERROR(element, CORE, NEGOTIATION, ("Invalid caps"),
                      ("cannot %s %" GST_PTR_FORMAT " to %" GST_PTR_FORMAT, verb, incaps, outcaps));
    return FALSE;
}

bool map_bayer_frames(GstElement *element, const bayer_stream &stream, GstBuffer *inbuf, GstBuffer *outbuf,
                      mapped_frame &in, mapped_frame &out) {
    const bayer_format &f = *stream.in;
    // The plane starts at offset 0, and its last value is the row's sample bytes without padding:
    // 641 against a stride of 644 for one-byte samples at width 641.
    const plane_place place{0, stream.in_stride, gint64(stream.width) * f.sample_bytes};
    // The output is mapped only if the input mapping succeeded, so on false the input alone may be
    // mapped.
    return in.map(element, "input", inbuf, GST_MAP_READ, f.name, stream.width, stream.height, 1, &place) &&
           out.map(element, "output", outbuf, GST_MAP_WRITE, stream.out_info);
}

}  // namespace korvan_gst
