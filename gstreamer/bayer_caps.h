// bayer_caps.h - what the elements that turn video/x-bayer into video/x-raw
// share: their caps (only the sizes and modes the library takes), the
// reasons it refuses a stream, buffer sizes and allocation.
#pragma once

#include <gst/base/gstbasetransform.h>
#include <gst/video/video.h>

#include <string>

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

// The color-matrix property of an element: empty text switches the matrix
// off, nine numbers set it (the text kept for reading back); anything else
// leaves it as it was, with a warning naming `element`.
void set_matrix_property(const char *element, const char *text, bool &enabled, std::string &kept,
                         float matrix[9]);

}  // namespace korvan_gst
