// korvanyuvtorgb: every caps pair against direct calls, strided planes,
// opaque alpha, refused widths.
#include "element_harness.h"

namespace {

using namespace korvan_gst_test;

// Returns the pulled output buffer, which the caller must unref. The checks are EXPECT ones
// because gtest's fatal ASSERT macros only compile in functions returning void. Input and output
// differ in format here, so each has its own video info and FourCC.
GstBuffer *check_frame(element_harness &h, GstVideoFormat in_format, int w, int ht, unsigned seed,
                       int extra_stride = 0, size_t offset = 0) {
    GstBuffer *in = random_video_buffer(in_format, w, ht, seed, extra_stride, offset);
    // Keeps the input for the direct call after the push has consumed the other reference.
    gst_buffer_ref(in);
    EXPECT_EQ(h.push(in), GST_FLOW_OK) << h.message(GST_MESSAGE_ERROR);
    GstBuffer *out = h.pull();
    const GstVideoInfo out_info = h.output_info();
    GstVideoInfo in_info;
    // Built from format and size alone, without the stream's colorimetry, which plays no part in
    // mapping planes.
    gst_video_info_set_format(&in_info, in_format, guint(w), guint(ht));
    const uint32_t in_fourcc = korvan_gst::fourcc_of_video_format(in_format);
    const uint32_t out_fourcc = korvan_gst::fourcc_of_video_format(GST_VIDEO_INFO_FORMAT(&out_info));
    // The destination FourCC comes first, then the source.
    const transform_fn fn = select(korvan_slot_yuv_to_rgb, out_fourcc, in_fourcc, w, ht);
    EXPECT_NE(fn, nullptr);
    GstVideoFrame src;
    EXPECT_TRUE(gst_video_frame_map(&src, &in_info, in, GST_MAP_READ));
    // Has to be read from the GStreamer format: BGRx and BGRA share one FourCC, so out_fourcc
    // cannot tell them apart.
    const bool opaque = GST_VIDEO_INFO_FORMAT(&out_info) == GST_VIDEO_FORMAT_BGRA;
    expect_equals_direct_call(out, out_info, out_fourcc, [&](const img_buffer &dst) {
        reinterpret_cast<yuv_to_rgb_fn>(fn)(dst, korvan_gst::buffer_of_frame(src, in_fourcc));
        // BGRA is opaque whatever the conversion writes into the fourth byte.
        if (opaque)
            for (int y = 0; y < ht; ++y)
                for (int x = 0; x < w; ++x) dst.planes[0].data[y * dst.planes[0].pitch + 4 * x + 3] = 255;
    });
    gst_video_frame_unmap(&src);
    gst_buffer_unref(in);
    return out;
}

// Y444 is not paired with BGRA64_LE, because the element offers that output to 16-bit input only.
TEST(YuvToRgbElement, EveryFormatPairEqualsTheDirectCall) {
    struct pair {
        GstVideoFormat in;
        const char *out;
    } pairs[] = {{GST_VIDEO_FORMAT_Y444, "BGRx"},      {GST_VIDEO_FORMAT_Y444, "BGRA"},
                 {GST_VIDEO_FORMAT_Y444, "BGR"},       {GST_VIDEO_FORMAT_Y444_16LE, "BGRx"},
                 {GST_VIDEO_FORMAT_Y444_16LE, "BGRA"}, {GST_VIDEO_FORMAT_Y444_16LE, "BGR"},
                 {GST_VIDEO_FORMAT_Y444_16LE, "BGRA64_LE"}};
    unsigned seed = 1;
    for (const pair &p : pairs) {
        SCOPED_TRACE(std::string(gst_video_format_to_string(p.in)) + " -> " + p.out);
        element_harness h("korvanyuvtorgb threads=3");
        // 37 is no multiple of 16 (2 * 16 + 5), so rows do not divide evenly into blocks of 16
        // pixels.
        h.set_caps(yuv_caps(gst_video_format_to_string(p.in), 37, 19), raw_caps(p.out, 37, 19));
        gst_buffer_unref(check_frame(h, p.in, 37, 19, seed++));
        // The second frame repeats the conversion with other strides and a shifted start, under
        // the caps already negotiated.
        gst_buffer_unref(check_frame(h, p.in, 37, 19, seed++, 11, 6));
    }
}

TEST(YuvToRgbElement, OutputCapsLeftOpenNegotiateAFormatOfTheInputsDepth) {
    for (GstVideoFormat f : {GST_VIDEO_FORMAT_Y444, GST_VIDEO_FORMAT_Y444_16LE}) {
        element_harness h("korvanyuvtorgb");
        // The empty output caps leave the choice to the element. BGRx stands first in its output
        // lists for both depths, so it is expected for 16-bit input too; reordering those lists
        // would break this test.
        h.set_caps(yuv_caps(gst_video_format_to_string(f), 32, 8), "");
        gst_buffer_unref(check_frame(h, f, 32, 8, 4));
        EXPECT_EQ(h.output_format(), GST_VIDEO_FORMAT_BGRx);
    }
}

TEST(YuvToRgbElement, SixteenBitFramesToBgraAreOpaque) {
    element_harness h("korvanyuvtorgb");
    h.set_caps(yuv_caps("Y444_16LE", 20, 4), raw_caps("BGRA", 20, 4));
    GstBuffer *out = check_frame(h, GST_VIDEO_FORMAT_Y444_16LE, 20, 4, 9);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    // Walks the alpha bytes at 3, 7, 11 and so on through the whole mapping. That works because 20
    // pixels of 4 bytes fill an 80-byte row with no padding between rows.
    for (gsize k = 3; k < map.size; k += 4) ASSERT_EQ(map.data[k], 255) << k;
    gst_buffer_unmap(out, &map);
    gst_buffer_unref(out);
}

TEST(YuvToRgbElement, EightBitFramesNarrowerThan16FailNegotiation) {
    element_harness h("korvanyuvtorgb");
    h.set_caps(yuv_caps("Y444", 15, 4), raw_caps("BGRx", 15, 4));
    // 15 is one pixel below the 8-bit limit. The 16-bit conversion is not bound by it in the same
    // way, so this case uses Y444.
    EXPECT_EQ(h.push(random_video_buffer(GST_VIDEO_FORMAT_Y444, 15, 4, 1)), GST_FLOW_NOT_NEGOTIATED);
    EXPECT_NE(h.message(GST_MESSAGE_ERROR).find("at least 16 pixels wide"), std::string::npos);
}

}  // namespace

namespace {

TEST(YuvToRgbElement, YuvOfAnotherColorimetryIsRefused) {
    // The conversion is full-range BT.601: limited-range or BT.709 frames
    // would come out with the wrong colours. Caps that say so are not
    // accepted (negotiation brings in videoconvert); caps without a
    // colorimetry, which GStreamer reads as limited range, fail saying why.
    for (const char *colorimetry : {"bt601", "bt709", "1:3:0:0", ""}) {
        // Names the failing case in the output; for the last one the trace is empty.
        SCOPED_TRACE(colorimetry);
        element_harness h("korvanyuvtorgb");
        const bool given = colorimetry[0] != '\0';
        // The caps carry a colorimetry field only when one is given. "1:3:0:0" differs from the
        // accepted "1:4:0:0" in its second field alone, so a check of the first field would not be
        // enough to refuse it.
        h.set_caps(raw_caps("Y444", 32, 8) + (given ? std::string(",colorimetry=") + colorimetry : ""),
                   raw_caps("BGRx", 32, 8));
        EXPECT_EQ(h.push(random_video_buffer(GST_VIDEO_FORMAT_Y444, 32, 8, 1)), GST_FLOW_NOT_NEGOTIATED);
        // Caps naming another colorimetry are turned down by the pad template before the element's
        // set_info runs, so its message can only be expected when the field is absent.
        if (!given) {
            EXPECT_NE(h.message(GST_MESSAGE_ERROR).find("full-range YUV with BT.601 weights"), std::string::npos);
        }
    }
}

}  // namespace
