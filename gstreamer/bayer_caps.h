// bayer_caps.h - what the elements that turn video/x-bayer into video/x-raw
// share: their caps (only the sizes and modes the library takes), the
// reasons it refuses a stream, buffer sizes and allocation, the colour
// matrix property, and the GObject plumbing of such an element.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <string>

#include "gstreamer/element_core.h"
#include "gstreamer/video_formats.h"

namespace korvan_gst {

// What an element offers beside the high-quality demosaic's pairs.
struct bayer_outputs {
    bool fast_sizes;      // the fast demosaic's pairs (8-bit Bayer to packed 8-bit RGB) at its sizes too
    bool wide_from_8bit;  // 16-bit RGB from 8-bit Bayer too
};

// Pad templates: every Bayer format; packed RGB in every order, 16-bit RGB
// and full-range BT.601 Y444 and Y444_16LE.
GstCaps *bayer_sink_template_caps();
GstCaps *bayer_src_template_caps();

// A refusal posted as an element error once, however often negotiation
// asks again ("text|debug"); cleared when the element stops.
class refusal_memo {
public:
    void post(GstElement *element, const std::string &refusal);
    void clear(GstElement *element);

private:
    std::string last_;
};

// Bayer caps to raw caps and back, at the sizes and in the interlace mode
// the library takes; where fixed Bayer caps leave nothing, the reason is
// posted through `memo`.
GstCaps *bayer_transform_caps(GstElement *element, refusal_memo &memo, GstPadDirection direction, GstCaps *caps,
                              GstCaps *filter, const bayer_outputs &outputs);

// What the demosaics take, in words for messages.
const char *hq_rule(const bayer_format &in);
extern const char *const fast_rule;

// Bytes from row to row of a Bayer buffer without a GstVideoMeta.
int32_t bayer_stride(const bayer_format &f, int32_t width);
// GstBaseTransform's transform_size for Bayer in and raw video out.
gboolean bayer_transform_size(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps, gsize size,
                              GstCaps *othercaps, gsize *othersize);

// Output frames from a video buffer pool of the element's own where
// downstream offers none (rather than a fresh allocation, and fresh pages,
// per frame), on 64-byte boundaries.
void offer_own_pool(GstQuery *query);

// "a, b, c, ..." with nine numbers; false for anything else.
bool parse_matrix(const char *text, float out[9]);

// The value of an element's live "color-matrix" property: nine numbers row
// by row, or none.
struct matrix_setting {
    explicit matrix_setting(const char *owner) : element(owner) {}
    const char *element;  // whose property it is, for warnings
    bool enabled = false;
    float m[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    std::string text;  // as set, for reading back

    // Empty text switches the matrix off, nine numbers set it; anything
    // else leaves it as it was, with a warning naming `element`.
    void set(const GValue *value);
    // Into the high-quality demosaic's parameters, the flag included.
    void to_params(color_params &p) const;
};
inline void from_value(matrix_setting &field, const GValue *value) { field.set(value); }
inline void to_value(const matrix_setting &field, GValue *value) { g_value_set_string(value, field.text.c_str()); }
void install_matrix_property(GObjectClass *klass, guint id, const char *nick, const char *blurb);

// What set_caps settles for a stream of Bayer frames to raw video.
struct bayer_stream {
    const bayer_format *in = nullptr;
    int32_t width = 0, height = 0;
    int32_t in_stride = 0;  // rows of buffers without a GstVideoMeta
    GstVideoInfo out_info;
};

// The stream of fixed Bayer caps to fixed raw caps; false where the caps
// do not describe one.
bool bayer_stream_of_caps(GstCaps *incaps, GstCaps *outcaps, bayer_stream &stream);
// Pitches are signed 32-bit: do rows of Bayer samples and of the widest
// output pixels (8 bytes) fit?
inline bool rows_fit_pitches(int32_t width) { return int64_t(width) * 8 <= G_MAXINT32; }
// Posts the negotiation error of caps the element cannot `verb`
// ("convert", "develop"); returns FALSE for set_caps to return.
gboolean refuse_caps(GstElement *element, const char *verb, GstCaps *incaps, GstCaps *outcaps);
// Maps a frame's Bayer input and raw output as the stream has them; false,
// with an element error posted, when a buffer does not hold its frame.
bool map_bayer_frames(GstElement *element, const bayer_stream &stream, GstBuffer *inbuf, GstBuffer *outbuf,
                      mapped_frame &in, mapped_frame &out);

// The state of a Bayer element: its properties and what negotiation
// settled (Stream, a bayer_stream).
template <typename Settings, typename Stream>
struct bayer_state : settings_state<Settings> {
    using settings_state<Settings>::settings_state;
    Stream stream;
    refusal_memo refused;  // so that a refusal is posted once

    void clear_stream(GstElement *element) {
        stream = Stream();
        refused.clear(element);
    }
};

// element_glue for the Bayer elements (GstBaseTransform), for a state
// whose `outputs` say what it offers beside the high-quality demosaic's
// pairs: the Bayer pad templates and caps, upstream's rows read where they
// are, output frames from a pool of the element's own.
template <typename Instance>
class bayer_glue : public element_glue<Instance> {
    using base = element_glue<Instance>;

public:
    static void init_class(gpointer klass, GstDebugCategory *&category, const char *name, const char *description) {
        base::init_class(klass, category, name, description);
        add_pad_templates(GST_ELEMENT_CLASS(klass), bayer_sink_template_caps(), bayer_src_template_caps());
        GstBaseTransformClass *trans = GST_BASE_TRANSFORM_CLASS(klass);
        trans->transform_caps = transform_caps;
        trans->transform_size = bayer_transform_size;
        trans->propose_allocation = propose_allocation;
        trans->decide_allocation = base::template decide_allocation<offer_own_pool>;
    }
    static void init_instance(Instance *self) {
        base::init_instance(self);
        // Late frames are dropped, as videoconvert and the other elements
        // do: the high-quality demosaic of a large frame takes milliseconds.
        gst_base_transform_set_qos_enabled(GST_BASE_TRANSFORM(self), TRUE);
    }

private:
    static GstCaps *transform_caps(GstBaseTransform *trans, GstPadDirection direction, GstCaps *caps,
                                   GstCaps *filter) {
        return bayer_transform_caps(GST_ELEMENT(trans), base::state_of(trans).refused, direction, caps, filter,
                                    base::state_type::outputs);
    }
    static gboolean propose_allocation(GstBaseTransform *trans, GstQuery *decide_query, GstQuery *query) {
        // Upstream may send rows with any stride and offset, described by a
        // GstVideoMeta: they are read where they are.
        gst_query_add_allocation_meta(query, GST_VIDEO_META_API_TYPE, nullptr);
        return base::parent_transform_class()->propose_allocation(trans, decide_query, query);
    }
};

}  // namespace korvan_gst
