// korvanplanefilter: each format against direct calls, strided planes,
// settings changed between frames, refused widths.
#include <gst/base/gstbasetransform.h>

#include "element_harness.h"

namespace {

using namespace korvan_gst_test;

// Pushes one random frame through the element and compares the pulled result with the filter
// function called directly on the same input. The filter keeps format and size, so one FourCC
// serves as both source and destination, and the output's video info also describes the input.
// sharpen and denoise only feed the direct call: the caller must have set the same values on the
// element.
void check_frame(element_harness &h, GstVideoFormat format, int w, int ht, int sharpen, int denoise, unsigned seed,
                 int extra_stride = 0, size_t offset = 0) {
    GstBuffer *in = random_video_buffer(format, w, ht, seed, extra_stride, offset);
    // The push takes over one reference. This second one keeps the input alive for the direct call
    // below and is dropped at the end.
    gst_buffer_ref(in);
    ASSERT_EQ(h.push(in), GST_FLOW_OK) << h.message(GST_MESSAGE_ERROR);
    GstBuffer *out = h.pull();
    const GstVideoInfo info = h.output_info();
    const uint32_t fourcc = korvan_gst::fourcc_of_video_format(format);
    const transform_fn fn = select(korvan_slot_plane_filter, fourcc, fourcc, w, ht);
    ASSERT_NE(fn, nullptr);
    GstVideoFrame src;
    // If the input carries a GstVideoMeta, the mapping takes its strides and offsets in preference
    // to those in info.
    ASSERT_TRUE(gst_video_frame_map(&src, &info, in, GST_MAP_READ));
    expect_equals_direct_call(out, info, fourcc, [&](const img_buffer &dst) {
        reinterpret_cast<plane_filter_fn>(fn)(dst, korvan_gst::buffer_of_frame(src, fourcc), sharpen, denoise);
    });
    gst_video_frame_unmap(&src);
    gst_buffer_unref(out);
    gst_buffer_unref(in);
}

TEST(PlaneFilterElement, EveryFormatEqualsTheDirectCallWithStridedPlanesToo) {
    const GstVideoFormat formats[] = {GST_VIDEO_FORMAT_GRAY8, GST_VIDEO_FORMAT_GRAY16_LE, GST_VIDEO_FORMAT_Y444,
                                      GST_VIDEO_FORMAT_Y444_16LE};
    unsigned seed = 1;
    for (GstVideoFormat f : formats) {
        SCOPED_TRACE(gst_video_format_to_string(f));
        element_harness h("korvanplanefilter sharpen=7 denoise=12 threads=3");
        h.set_caps(raw_caps(gst_video_format_to_string(f), 70, 23), "");
        check_frame(h, f, 70, 23, 7, 12, seed++);
        // Same stream, new content and a different plane layout: nothing is renegotiated between
        // the two frames, so the element has to pick up the layout per buffer.
        check_frame(h, f, 70, 23, 7, 12, seed++, 9, 5);
    }
}

TEST(PlaneFilterElement, PaddedOutputFramesOfADownstreamPoolAreWrittenInPlace) {
    element_harness h("korvanplanefilter sharpen=4 denoise=6");
    // Offered ahead of the caps, because setting them starts the negotiation in which the element
    // asks downstream for a pool.
    h.offer_padded_pool();
    h.set_caps(raw_caps("Y444_16LE", 48, 12), "");
    check_frame(h, GST_VIDEO_FORMAT_Y444_16LE, 48, 12, 4, 6, 1, 6, 0);
}

TEST(PlaneFilterElement, SettingsChangedBetweenFramesApplyToTheNextFrame) {
    // Neither sharpen nor denoise is set here, so the passthrough check below also pins both
    // defaults to 0.
    element_harness h("korvanplanefilter threads=2");
    h.set_caps(raw_caps("Y444", 64, 40), "");
    // Sharpen 0 and denoise 0 give back the input (the direct call shows
    // it): the frames pass through untouched.
    EXPECT_TRUE(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(h.element())));
    check_frame(h, GST_VIDEO_FORMAT_Y444, 64, 40, 0, 0, 1);
    // Leaving passthrough has to happen on the property change itself: the next check runs before
    // another frame is pushed.
    g_object_set(h.element(), "sharpen", 14, "denoise", 25, nullptr);
    EXPECT_FALSE(gst_base_transform_is_passthrough(GST_BASE_TRANSFORM(h.element())));
    check_frame(h, GST_VIDEO_FORMAT_Y444, 64, 40, 14, 25, 2);
    // Only denoise changes, so sharpen must still be 14 in the next comparison.
    g_object_set(h.element(), "denoise", 3, "threads", 5u, nullptr);
    check_frame(h, GST_VIDEO_FORMAT_Y444, 64, 40, 14, 3, 3);
    // A new size mid-stream.
    gst_harness_set_src_caps_str(h.get(), raw_caps("Y444", 96, 8).c_str());
    // The settings have to survive the renegotiation: 14 and 3 are expected at 96x8 as well.
    check_frame(h, GST_VIDEO_FORMAT_Y444, 96, 8, 14, 3, 4);
}

// The limit depends on sample size: 31 is refused and 32 taken for GRAY8, while 16-bit samples are
// refused at 7 and taken at 8. The refused 16-bit case must still give the message that names 32,
// since one text covers both limits.
TEST(PlaneFilterElement, WidthsBelowTheFiltersMinimumFailNegotiation) {
    struct width_case {
        const char *format;
        int width;
        bool accepted;
    } cases[] = {{"GRAY8", 31, false}, {"GRAY8", 32, true}, {"Y444", 31, false},
                 {"GRAY16_LE", 7, false}, {"Y444_16LE", 8, true}};
    for (const width_case &c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.width));
        element_harness h("korvanplanefilter");
        h.set_caps(raw_caps(c.format, c.width, 6), "");
        const GstVideoFormat f = gst_video_format_from_string(c.format);
        if (c.accepted) {
            // The element runs with its default settings here, hence 0 and 0 for the direct call.
            check_frame(h, f, c.width, 6, 0, 0, 1);
        } else {
            // Setting the caps reports nothing by itself; the refusal shows as the flow result of
            // the first push.
            EXPECT_EQ(h.push(random_video_buffer(f, c.width, 6, 1)), GST_FLOW_NOT_NEGOTIATED);
            EXPECT_NE(h.message(GST_MESSAGE_ERROR).find("at least 32 pixels wide"), std::string::npos);
        }
    }
}

}  // namespace
