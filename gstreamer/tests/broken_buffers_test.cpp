// Buffers that do not hold the frame their caps and video meta describe:
// every element posts an error, returns a flow error and pushes no frame,
// and reads nothing outside the buffer (the sanitizer builds run this too).
#include <vector>

#include "element_harness.h"

namespace {

using namespace korvan_gst_test;

// The last 64-bit value, used to write offsets that count back from 2^64: top - 99 is 2^64 - 100,
// so adding 100 or more to it wraps round to a small number.
constexpr guint64 top = G_MAXUINT64;

// One buffer and the error it has to raise. Without meta the offsets, strides and meta_width are
// not used, and the frame is judged by its size against the caps alone. The message is searched
// for as a part of the posted error, so it need not be the whole text.
struct broken_case {
    const char *what;
    gsize size;          // bytes of the buffer
    bool meta;           // with a GstVideoMeta of the offsets and strides below
    guint64 offsets[3];  // GstVideoMeta offsets are free 64-bit values
    gint strides[3];
    guint meta_width;    // 0: the caps' width
    const char *message;
};

// An element with one set of input caps and the buffers pushed against them. Width and height
// repeat the numbers in the caps and go into the meta, so the two must be changed together.
struct element_case {
    const char *launch;
    std::string caps;
    GstVideoFormat meta_format;
    int width, height;
    std::vector<broken_case> cases;
};

// Each case breaks one thing. A stride of 32 under 64-byte rows ends at 31 * 32 + 64 = 1056 of
// 2048 bytes, so only a comparison of stride and width can refuse it. A last Y444 plane at 3 *
// plane = 6144 starts exactly where the buffer ends, and with a stride of 80 its last row would
// start at 4096 + 31 * 80 = 6576, past the end.
std::vector<element_case> element_cases() {
    const int w = 64, h = 32;
    // Both are 64 * 32 = 2048 samples. The 12-bit cases double the number because a sample takes
    // two bytes there.
    const gsize bayer = gsize(w) * h, plane = gsize(w) * h;
    // A stride of 2^31 - 1 and an offset that wraps the sum of the last
    // row's end to just inside the buffer: a read before the samples.
    const gint big = G_MAXINT32;
    // The last row starts at wrap_to_inside + 31 * big = 2^64 - 64. A row of 64 bytes then ends at
    // 2^64, which wraps to 0, and one of 128 bytes ends at 64. Both sums look as if they lay
    // within the buffer, so a check that compares only the wrapped end would let them pass.
    const guint64 wrap_to_inside = top - guint64(h - 1) * guint64(big) - 63;
    return {
        {"korvandemosaic",
         "video/x-bayer,format=bggr,width=64,height=32,framerate=30/1",
         GST_VIDEO_FORMAT_GRAY8,
         w,
         h,
         {
             {"one byte short", bayer - 1, false, {}, {}, 0, "Input frame too small"},
             {"empty", 0, false, {}, {}, 0, "Input frame too small"},
             {"rows shorter than the width", bayer, true, {0}, {32}, 0, "Input frame too small"},
             {"offset 100 bytes before 2^64", bayer, true, {top - 99}, {w}, 0, "Input frame too small"},
             {"offset and stride that wrap", bayer, true, {wrap_to_inside}, {big}, 0, "Input frame too small"},
             {"meta of another size", bayer, true, {0}, {w}, 62, "Input frame of the wrong size"},
         }},
        {"korvancamera sharpen=3",
         "video/x-bayer,format=rggb12le,width=64,height=32,framerate=30/1",
         GST_VIDEO_FORMAT_GRAY16_LE,
         w,
         h,
         {
             {"one byte short", 2 * bayer - 1, false, {}, {}, 0, "Input frame too small"},
             {"empty", 0, false, {}, {}, 0, "Input frame too small"},
             {"offset 100 bytes before 2^64", 2 * bayer, true, {top - 99}, {2 * w}, 0, "Input frame too small"},
             {"offset and stride that wrap", 2 * bayer, true, {wrap_to_inside}, {big}, 0, "Input frame too small"},
             {"meta of another size", 2 * bayer, true, {0}, {2 * w}, 62, "Input frame of the wrong size"},
         }},
        {"korvanplanefilter sharpen=3",
         raw_caps("Y444", w, h),
         GST_VIDEO_FORMAT_Y444,
         w,
         h,
         {
             {"one byte short", 3 * plane - 1, false, {}, {}, 0, "Input frame too small"},
             {"empty", 0, false, {}, {}, 0, "Input frame too small"},
             {"last plane at the end", 3 * plane, true, {0, plane, 3 * plane}, {w, w, w}, 0, "Input frame too small"},
             {"last plane's rows too long", 3 * plane, true, {0, plane, 2 * plane}, {w, w, w + 16}, 0,
              "Input frame too small"},
             {"huge offset", 3 * plane, true, {0, top - 10, 2 * plane}, {w, w, w}, 0, "Input frame too small"},
             {"offset and stride that wrap", 3 * plane, true, {wrap_to_inside, plane, 2 * plane}, {big, w, w}, 0,
              "Input frame too small"},
             {"meta of another size", 3 * plane, true, {0, plane, 2 * plane}, {w, w, w}, 48,
              "Input frame of the wrong size"},
         }},
        {"korvanyuvtorgb",
         yuv_caps("Y444", w, h),
         GST_VIDEO_FORMAT_Y444,
         w,
         h,
         {
             {"one byte short", 3 * plane - 1, false, {}, {}, 0, "Input frame too small"},
             {"empty", 0, false, {}, {}, 0, "Input frame too small"},
             {"middle plane past the end", 3 * plane, true, {0, 4 * plane, 2 * plane}, {w, w, w}, 0,
              "Input frame too small"},
             {"huge offset", 3 * plane, true, {top - 1000, plane, 2 * plane}, {w, w, w}, 0, "Input frame too small"},
             {"meta of another size", 3 * plane, true, {0, plane, 2 * plane}, {w, w, w}, 16,
              "Input frame of the wrong size"},
         }},
    };
}

// Every case gets a new element, so an error or a negotiated state left by one buffer cannot
// decide the result of the next. The checks are EXPECTs, so one failing case does not hide the
// others.
TEST(BrokenBuffers, EveryElementPostsAnErrorAndPushesNoFrame) {
    for (const element_case &e : element_cases()) {
        for (const broken_case &c : e.cases) {
            SCOPED_TRACE(std::string(e.launch) + ": " + c.what);
            element_harness h(e.launch);
            h.set_caps(e.caps, "");
            // For size 0 the buffer has no memory block at all, which is a different case from a
            // block that is too short.
            GstBuffer *b = c.size ? gst_buffer_new_allocate(nullptr, c.size, nullptr) : gst_buffer_new();
            if (c.meta) {
                gsize offsets[GST_VIDEO_MAX_PLANES] = {};
                gint strides[GST_VIDEO_MAX_PLANES] = {};
                // The Bayer mosaics are described as a grey format with a single plane, so only
                // the first offset and stride of their cases count.
                const guint planes = e.meta_format == GST_VIDEO_FORMAT_Y444 ? 3 : 1;
                for (guint p = 0; p < planes; ++p) offsets[p] = gsize(c.offsets[p]), strides[p] = c.strides[p];
                gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, e.meta_format,
                                               c.meta_width ? c.meta_width : guint(e.width), guint(e.height),
                                               planes, offsets, strides);
            }
            // The push takes over the reference to the buffer, so it is not released here even
            // though the element refuses it.
            EXPECT_EQ(h.push(b), GST_FLOW_ERROR);
            const std::string error = h.message(GST_MESSAGE_ERROR);
            EXPECT_NE(error.find(c.message), std::string::npos) << error;
            // The try variant returns at once when nothing is queued; the plain pull would wait
            // for a frame that is not meant to come.
            GstBuffer *out = gst_harness_try_pull(h.get());
            EXPECT_EQ(out, nullptr) << "a frame went downstream";
            if (out) gst_buffer_unref(out);
        }
    }
}

}  // namespace
