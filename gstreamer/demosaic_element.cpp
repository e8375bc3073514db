// korvandemosaic converts Bayer frames of any depth to packed 8-bit RGB in
// every channel order, 8-bit ones also to Y444 and deeper ones (10 to 16
// bits, little- or big-endian) to BGRA64_LE, RGBA64_LE or Y444_16LE. The
// high-quality demosaic serves every pair; the fast one serves 8-bit Bayer
// to packed RGB. Samples of 10, 12 and 14 bits, and big-endian ones, are
// widened to the 16-bit scale in a pass of their own before the 16-bit
// demosaic runs.
#include "gstreamer/demosaic_element.h"

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "gstreamer/bayer_caps.h"
#include "gstreamer/bayer_widen.h"
#include "gstreamer/element_core.h"
#include "gstreamer/pixel_orders.h"
#include "gstreamer/video_formats.h"

GST_DEBUG_CATEGORY_STATIC(korvan_demosaic_debug);
#define GST_CAT_DEFAULT korvan_demosaic_debug

namespace {

using namespace korvan_gst;

enum demosaic_method { method_hq = 0, method_fast = 1 };

// Ids start at core_prop_first_free so that they cannot collide with the lower ids, which
// with_field does not recognise.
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
    // These initial values repeat the defaults declared to GObject in korvan_demosaic_class_init.
    // Change both together, or the element will report one default and run with another.
    int method = method_hq;
    float contrast = 0, brightness = 0, saturation = 1, hue = 0;
    float gain_r = 1, gain_g = 1, gain_b = 1;
    matrix_setting matrix{"korvandemosaic"};
    bool smooth_green = false;

    // One switch serves both reading and writing: Self deduces to a const or a mutable settings
    // type, and access receives the field itself. The fields differ in type, so access has to be
    // generic. False means that the id is not one of these properties.
    template <typename Self, typename Access>
    static bool with_field(Self &s, guint id, Access access) {
        switch (id) {
            case prop_method: access(s.method); return true;
            case prop_contrast: access(s.contrast); return true;
            case prop_brightness: access(s.brightness); return true;
            case prop_saturation: access(s.saturation); return true;
            case prop_hue: access(s.hue); return true;
            case prop_gain_r: access(s.gain_r); return true;
            case prop_gain_g: access(s.gain_g); return true;
            case prop_gain_b: access(s.gain_b); return true;
            case prop_color_matrix: access(s.matrix); return true;
            case prop_smooth_green: access(s.smooth_green); return true;
            default: return false;
        }
    }
};

// What set_caps settled for the stream.
struct demosaic_stream : bayer_stream {
    // The format the module is asked to write. It differs from the negotiated output format when a
    // sink reorders the pixels afterwards.
    uint32_t out_fourcc = 0;
    // Either may be empty, but not both once caps are accepted: demosaic_set_caps refuses a pair
    // that neither serves.
    korvan_host::prepared_transform hq, fast;
    // One frame of 16-bit samples with no row padding, reused for every frame. A non-null pointer
    // is also what tells demosaic_transform to widen. The memory comes from g_try_malloc, hence
    // the g_free deleter.
    std::unique_ptr<uint16_t, decltype(&g_free)> widened{nullptr, &g_free};  // 10..14-bit frames
    std::unique_ptr<pixel_order_sink> sink;  // output orders the module does not write
    // -1 equals no method, so the first fallback of a stream is reported.
    int warned_for = -1;  // the method whose fallback was reported
};

struct demosaic_state : bayer_state<demosaic_settings, demosaic_stream> {
    using bayer_state::bayer_state;
    // The demosaic's pairs do not depend on the method: where the fast
    // demosaic does not serve a pair, the high-quality one runs.
    static constexpr bayer_outputs outputs{true, false};
};

}  // namespace

using KorvanDemosaic = element_instance<GstBaseTransform, demosaic_state>;
using KorvanDemosaicClass = element_class<GstBaseTransformClass>;

// The macro also declares korvan_demosaic_class_init and korvan_demosaic_init, which are defined
// at the end of the file.
G_DEFINE_TYPE(KorvanDemosaic, korvan_demosaic, GST_TYPE_BASE_TRANSFORM)

namespace {

using glue = bayer_glue<KorvanDemosaic>;

GType method_type() {
    static GType type = 0;
    // Static because GObject refers to an enum's value table for as long as the type lives instead
    // of copying it. The all-zero entry ends the table.
    static const GEnumValue values[] = {{method_hq, "High-quality 5x5 demosaic with colour pipeline", "hq"},
                                        {method_fast, "Fast 3-row demosaic (8-bit Bayer to BGRx, BGRA, BGR)", "fast"},
                                        {0, nullptr, nullptr}};
    return registered_enum(&type, "KorvanDemosaicMethod", values);
}

// Everything is built in locals first and moved into the stream only after the last check that can
// fail. Refused caps therefore leave the stream's previous settings whole. Keep new checks and
// allocations above that block.
gboolean demosaic_set_caps(GstBaseTransform *trans, GstCaps *incaps, GstCaps *outcaps) {
    demosaic_state &st = glue::state_of(trans);
    demosaic_stream &stream = st.stream;
    bayer_stream caps;
    if (!bayer_stream_of_caps(incaps, outcaps, caps))
        return refuse_caps(GST_ELEMENT(trans), "convert", incaps, outcaps);
    const bayer_format *in = caps.in;
    const int w = caps.width, h = caps.height;
    const GstVideoInfo &out_info = caps.out_info;
    // Checked ahead of the pitch arithmetic: demosaic_transform later computes width * 2 as a
    // plain int.
    if (!rows_fit_pitches(w)) {
        GST_ELEMENT_ERROR(trans, CORE, NEGOTIATION, ("Cannot demosaic frames %d pixels wide", w),
                          ("rows of more than 2 GiB do not fit the library's 32-bit pitches"));
        return FALSE;
    }
    // What the module writes: the output format itself, or rows the sink
    // of the output order turns into it stripe by stripe.
    const GstVideoFormat out_format = GST_VIDEO_INFO_FORMAT(&out_info);
    // A zero from module_fourcc_for means that the output has no packed order to go through, and
    // its own fourcc is used. The second argument is true for Bayer input deeper than 8 bits.
    const uint32_t packed = module_fourcc_for(out_format, in->bits != 8);
    const uint32_t out_fourcc = packed ? packed : fourcc_of_video_format(out_format);
    std::unique_ptr<pixel_order_sink> sink;
    if (packed && !written_by_module(out_format, packed)) sink.reset(new pixel_order_sink(out_format, packed));
    const img_type src_type{in->fourcc, w, h, 0};
    const img_type dst_type{out_fourcc, GST_VIDEO_INFO_WIDTH(&out_info), GST_VIDEO_INFO_HEIGHT(&out_info), 0};
    // Both methods are prepared whatever the method property says, so it can change while
    // streaming without new caps.
    const korvan_host::prepared_transform hq = st.core.prepare(korvan_slot_demosaic_hq, dst_type, src_type);
    const korvan_host::prepared_transform fast = st.core.prepare(korvan_slot_demosaic_fast, dst_type, src_type);
    if (!hq && !fast) {
        // The buffer bounds only the sentence about the formats. The rules are appended as strings
        // afterwards, so their length does not matter here.
        char text[200];
        snprintf(text, sizeof text, "Cannot demosaic %s %dx%d to %s %dx%d|", in->name, w, h,
                 gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&out_info)), GST_VIDEO_INFO_WIDTH(&out_info),
                 GST_VIDEO_INFO_HEIGHT(&out_info));
        st.refused.post(GST_ELEMENT(trans), text + std::string(hq_rule(*in)) + "; " + fast_rule);
        return FALSE;
    }
    std::unique_ptr<uint16_t, decltype(&g_free)> widened(nullptr, &g_free);
    if (needs_widening(*in)) {
        // Widening to gsize before multiplying keeps the product out of int: 40000 x 30000 samples
        // take 2,400,000,000 bytes, more than a 32-bit int holds. g_try_malloc returns null where
        // g_malloc would abort the process.
        widened.reset(static_cast<uint16_t *>(g_try_malloc(gsize(w) * gsize(h) * 2)));
        if (!widened) {
            GST_ELEMENT_ERROR(trans, RESOURCE, NO_SPACE_LEFT, ("Out of memory"),
                              ("no room for a %dx%d frame of 16-bit samples", w, h));
            return FALSE;
        }
    }
    // Assigns just the base part of the stream, including the in pointer that demosaic_transform
    // tests. The members added by demosaic_stream follow one by one, and each must be set here or
    // it keeps its value from the previous caps.
    static_cast<bayer_stream &>(stream) = caps;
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

color_params color_params_of(const demosaic_settings &s) {
    color_params p{};
    s.matrix.to_params(p);
    p.contrast = s.contrast;
    p.brightness = s.brightness;
    p.saturation = s.saturation;
    p.hue = s.hue;
    p.gain_r = s.gain_r;
    p.gain_g = s.gain_g;
    p.gain_b = s.gain_b;
    return p;
}

// Converts the float matrix to the fixed-point steps of the fast demosaic, where 64 stands for
// 1.0. A coefficient of 1.5 becomes 96, and 0.01 becomes 0.64, which rounds to 1, or about 0.0156.
fast_demosaic_params fast_params_of(const demosaic_settings &s) {
    fast_demosaic_params p{};
    for (int k = 0; k < 9; ++k) {
        const float v = nearbyintf(s.matrix.m[k] * 64.0f);
        // Clamped while still a float, because converting an out-of-range float to int16_t is
        // undefined. A coefficient of 600 gives 38400 and is stored as 32767, so the usable range
        // is about -512 to 512.
        p.matrix[k] = int16_t(v > 32767.0f ? 32767 : v < -32768.0f ? -32768 : v);
    }
    // The coefficients are filled in even when the matrix is disabled; this flag decides whether
    // they apply.
    p.apply_matrix = s.matrix.enabled ? 1 : 0;
    p.smooth_green = s.smooth_green ? 1 : 0;
    return p;
}

GstFlowReturn demosaic_transform(GstBaseTransform *trans, GstBuffer *inbuf, GstBuffer *outbuf) {
    demosaic_state &st = glue::state_of(trans);
    demosaic_stream &stream = st.stream;
    // The in pointer stays null until demosaic_set_caps has succeeded once.
    if (stream.in == nullptr) return GST_FLOW_NOT_NEGOTIATED;
    // One copy serves the whole frame, so a property changed meanwhile takes effect from the next
    // frame and cannot mix old and new values within one.
    const demosaic_settings settings = st.frame_settings(GST_ELEMENT(trans));

    // Fast runs if it is prepared and either requested or the sole choice. Otherwise hq runs, and
    // it is then sure to be prepared, since caps with neither are refused.
    const bool fast = bool(stream.fast) && (settings.method == method_fast || !stream.hq);
    // True when the method chosen is not the one requested. With method fast on a stream that has
    // only hq, the first frame warns and stores method_fast in warned_for; later frames stay
    // silent until new caps reset it.
    if (fast != (settings.method == method_fast) && stream.warned_for != settings.method) {
        stream.warned_for = settings.method;
        // The details quote the rule of the method that could not run, not of the one running.
        GST_ELEMENT_WARNING(trans, STREAM, FORMAT, ("Running the %s demosaic", fast ? "fast" : "high-quality"),
                            ("%s", fast ? hq_rule(*stream.in) : fast_rule));
    }

    const bayer_format &in = *stream.in;
    // The images passed to the runner point into these mappings, so both must stay in scope until
    // the demosaic returns.
    mapped_frame src_frame, out;
    if (!map_bayer_frames(GST_ELEMENT(trans), stream, inbuf, outbuf, src_frame, out)) return GST_FLOW_ERROR;
    img_buffer src = src_frame.image(in.fourcc);
    if (stream.widened) {
        widen_bayer_to_16(stream.widened.get(), ptrdiff_t(stream.width) * 2, src_frame.data(0), src_frame.stride(0),
                          stream.width, stream.height, in.bits, in.big_endian);
        // Only the plane is replaced; the image keeps in.fourcc, the type both transforms were
        // prepared with. The new pitch is that of unpadded 16-bit rows, such as 3840 bytes for a
        // width of 1920.
        src.planes[0] = {reinterpret_cast<uint8_t *>(stream.widened.get()), stream.width * 2};
    }
    korvan_host::runner *runner = st.core.runner_for_frame(GST_ELEMENT(trans));
    if (!runner) return GST_FLOW_ERROR;
    korvan_host::status s;
    if (stream.sink) {
        // The module writes each stripe into the runner's scratch rows, the
        // sink moves it into the frame in the output's order.
        stream.sink->set_frame(out.data(0), out.stride(0));
        // Carries just a type and size. Its planes stay empty because the pixels reach the frame
        // through the sink.
        img_buffer dst{};
        dst.type = {stream.out_fourcc, stream.width, stream.height, 0};
        s = fast ? runner->demosaic_fast(stream.fast, dst, src, fast_params_of(settings), *stream.sink)
                 : runner->demosaic_hq(stream.hq, dst, src, color_params_of(settings), *stream.sink);
    } else {
        const img_buffer dst = out.image(stream.out_fourcc);
        s = fast ? runner->demosaic_fast(stream.fast, dst, src, fast_params_of(settings))
                 : runner->demosaic_hq(stream.hq, dst, src, color_params_of(settings));
    }
    return frame_flow(GST_ELEMENT(trans), s, "Demosaic failed");
}

}  // namespace

static void korvan_demosaic_class_init(KorvanDemosaicClass *klass) {
    glue::init_class(klass, korvan_demosaic_debug, "korvandemosaic", "Bayer demosaic");
    GObjectClass *gobject = G_OBJECT_CLASS(klass);
    g_object_class_install_property(
        gobject, prop_method,
        g_param_spec_enum("method", "Method",
                          "Demosaic: hq (5x5, colour pipeline) or fast (3 rows; 8-bit Bayer to packed 8-bit RGB; "
                          "other pairs run hq)",
                          method_type(), method_hq, live_property_flags));
    // The properties from here to gain-b travel through color_params_of alone, so they have no
    // effect on frames that the fast demosaic converts.
    install_float_property(gobject, prop_contrast, "contrast", "Luma contrast (hq), clamped to -2..2; 0: unchanged", -2,
                           2, 0);
    install_float_property(gobject, prop_brightness, "brightness", "Luma offset in units of full scale (hq); 0: none",
                           -1, 1, 0);
    install_float_property(gobject, prop_saturation, "saturation", "Chroma gain (hq); 1: unchanged, 0: grey", -16, 16,
                           1);
    // In half-turns, 0.5 is 90 degrees, and the limits allow one full turn either way.
    install_float_property(gobject, prop_hue, "hue", "Chroma mixing angle in half-turns (hq); 0: unchanged", -2, 2, 0);
    install_float_property(gobject, prop_gain_r, "gain-r", "Gain of red (hq)", -64, 64, 1);
    install_float_property(gobject, prop_gain_g, "gain-g", "Gain of green (hq)", -64, 64, 1);
    install_float_property(gobject, prop_gain_b, "gain-b", "Gain of blue (hq)", -64, 64, 1);
    install_matrix_property(gobject, prop_color_matrix, "Colour matrix",
                            "3x3 camera colour matrix, nine numbers row by row (output R, G, B from input R, G, "
                            "B); empty: none. The fast demosaic applies it in steps of 1/64");
    // The reverse of the colour settings: just fast_params_of reads this one, and hq ignores it.
    g_object_class_install_property(
        gobject, prop_smooth_green,
        g_param_spec_boolean("smooth-green", "Smooth green", "Smooth green samples in flat areas (fast)", FALSE,
                             live_property_flags));

    set_element_metadata(GST_ELEMENT_CLASS(klass), "Korvan Bayer demosaic", "Filter/Converter/Video",
                         "Converts video/x-bayer to video/x-raw (5x5 high-quality or fast 3-row)");
    GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
    trans->set_caps = demosaic_set_caps;
    trans->transform = demosaic_transform;
    // Marks the enum as part of the plugin's public interface, so that GStreamer's documentation
    // tools list its values.
    gst_type_mark_as_plugin_api(method_type(), GstPluginAPIFlags(0));
}

static void korvan_demosaic_init(KorvanDemosaic *self) { glue::init_instance(self); }
