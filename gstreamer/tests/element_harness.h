// element_harness.h - driving one element with gst-check's harness, and
// the direct module calls its frames are compared with.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/video/video.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "gstreamer/video_formats.h"
#include "host/korvan_host.h"

namespace korvan_gst_test {

// The module the plugin runs, loaded by the test for its direct calls.
const korvan_host::module &test_module();
transform_fn select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc, int32_t width, int32_t height);

// An element under a harness, with a bus of its own for its messages.
class element_harness {
public:
    explicit element_harness(const std::string &launch_line);
    ~element_harness();
    element_harness(const element_harness &) = delete;
    element_harness &operator=(const element_harness &) = delete;

    GstHarness *get() const { return h_; }
    // The element itself (the harness wraps it in a bin).
    GstElement *element() const { return element_; }
    void set_caps(const std::string &src_caps, const std::string &sink_caps);
    GstFlowReturn push(GstBuffer *buffer) { return gst_harness_push(h_, buffer); }
    GstBuffer *pull() { return gst_harness_pull(h_); }
    // Downstream offers a video buffer pool whose frames have padded rows
    // (and planes apart), described by a GstVideoMeta.
    void offer_padded_pool();
    // Caps of the element's output as negotiated.
    GstVideoInfo output_info() const;
    GstVideoFormat output_format() const;
    // The first message of this type on the element's bus (text and debug
    // joined), or "" when there is none.
    std::string message(GstMessageType type);

private:
    GstHarness *h_;
    GstElement *element_;
    GstBus *bus_;
};

// Caps of raw video at 30 frames per second.
std::string raw_caps(const char *format, int width, int height);
// The same for full-range BT.601 YUV, what korvanyuvtorgb converts.
std::string yuv_caps(const char *format, int width, int height);

// A buffer of one frame with random samples; rows `extra_stride` bytes
// longer than needed and the frame `offset` bytes into the buffer, with a
// GstVideoMeta that says so when either is nonzero.
GstBuffer *random_bayer_buffer(const korvan_gst::bayer_format &format, int width, int height, unsigned seed,
                               int extra_stride = 0, size_t offset = 0);
GstBuffer *random_video_buffer(GstVideoFormat format, int width, int height, unsigned seed, int extra_stride = 0,
                               size_t offset = 0);

// The Bayer frame of a buffer as the module's source descriptor (meta
// honoured); the buffer stays mapped while the descriptor is in use.
struct mapped_bayer {
    mapped_bayer(GstBuffer *buffer, const korvan_gst::bayer_format &format, int width, int height);
    ~mapped_bayer();
    GstBuffer *buffer;
    GstMapInfo map;
    img_buffer image;
};

// Runs `direct` into a frame laid out as `info` and counts the rows of
// any plane of `out` whose pixel bytes differ from it (-1: not mappable).
int rows_differing_from_direct_call(GstBuffer *out, const GstVideoInfo &info, uint32_t out_fourcc,
                                    const std::function<void(const img_buffer &dst)> &direct);
// The same, expecting no difference.
void expect_equals_direct_call(GstBuffer *out, const GstVideoInfo &info, uint32_t out_fourcc,
                               const std::function<void(const img_buffer &dst)> &direct);

// Packed RGB as the module writes it ("BGR4", "BGR3", "RGB6") into a frame
// of a GStreamer RGB format: each channel where the format's own
// description places it, 16-bit samples narrowed to round(v * 255 / 65535)
// for 8-bit formats, or every sample mapped through `curve` when one is
// given; padding bytes 255.
void reorder(const img_buffer &written, const img_buffer &dst, GstVideoFormat format, const uint16_t *curve = nullptr);

}  // namespace korvan_gst_test
