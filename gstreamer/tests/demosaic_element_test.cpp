// korvandemosaic: every caps pair against direct calls of the module,
// strided input, properties changed between frames, a new size mid-stream,
// refusals and broken buffers.
#include <math.h>
#include <string.h>

#include <vector>

#include "element_harness.h"
#include "gstreamer/bayer_widen.h"

namespace {

using namespace korvan_gst_test;
using korvan_gst::bayer_format;

// The name comes from the format table's entry, so the caps and the frame built from the same
// entry agree.
std::string bayer_caps(const bayer_format &f, int w, int h) {
    return "video/x-bayer,format=" + std::string(f.name) + ",width=" + std::to_string(w) +
           ",height=" + std::to_string(h) + ",framerate=30/1";
}

// The parameters of both methods are kept side by side, and fast selects which of them the direct
// call receives. A test changes this copy along with the element's properties.
struct settings {
    bool fast = false;
    color_params hq{};
    fast_demosaic_params fast_params{};
};

// The braces set every field to zero. Saturation and the gains are neutral at 1 and have to be
// set; contrast is left at 0. This must match the element's defaults, since many tests set no
// property.
settings neutral() {
    settings s;
    s.hq.saturation = 1;
    s.hq.gain_r = s.hq.gain_g = s.hq.gain_b = 1;
    return s;
}

// The expected frame: the input (widened where the element widens it)
// through the module's transform in one call, its channels put in the
// output's order.
void expect_direct(GstBuffer *out, const GstVideoInfo &info, GstBuffer *in, const bayer_format &f, int w, int h,
                   const settings &s) {
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    const bool yuv = GST_VIDEO_INFO_IS_YUV(&info);
    // YUV output is what the module writes itself. For RGB the module's own channel order comes
    // first: RGB6 for any input deeper than 8 bits, even if the output has 8, otherwise BGR3 or
    // BGR4 by the size of the output pixel. A frame wanted as RGB is thus written as BGR3 and then
    // reordered.
    const uint32_t written = yuv ? korvan_gst::fourcc_of_video_format(format)
                             : f.bits != 8 ? KORVAN_FOURCC_RGB6
                             : GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) == 3 ? KORVAN_FOURCC_BGR3
                                                                       : KORVAN_FOURCC_BGR4;
    mapped_bayer src(in, f, w, h);
    // Declared outside the branch because the image's plane points into it until the demosaic has
    // run.
    std::vector<uint16_t> widened;
    if (korvan_gst::needs_widening(f)) {
        widened.resize(size_t(w) * size_t(h));
        korvan_gst::widen_bayer_to_16(widened.data(), w * 2, src.image.planes[0].data, src.image.planes[0].pitch, w,
                                      h, f.bits, f.big_endian);
        // From here on the demosaic reads the widened copy, with tight rows of w * 2 bytes, in
        // place of the mapped input.
        src.image.planes[0] = {reinterpret_cast<uint8_t *>(widened.data()), w * 2};
    }
    const int slot = s.fast ? korvan_slot_demosaic_fast : korvan_slot_demosaic_hq;
    const transform_fn fn = select(slot, written, f.fourcc, w, h);
    // The ASSERT ends this helper only; the calling test continues.
    ASSERT_NE(fn, nullptr);
    // The two methods have different signatures: the fast one takes its images by value, the other
    // takes pointers. The function pointer must be cast to the type that belongs to the chosen
    // slot.
    auto demosaic = [&](const img_buffer &dst) {
        if (s.fast)
            reinterpret_cast<demosaic_fast_fn>(fn)(dst, src.image, &s.fast_params);
        else
            reinterpret_cast<demosaic_hq_fn>(fn)(&dst, &src.image, &s.hq);
    };
    expect_equals_direct_call(out, info, written, [&](const img_buffer &dst) {
        if (yuv) return demosaic(dst);
        // Eight bytes a pixel is enough for the widest format, the 16-bit one. The pitch of w * 8
        // is used for the narrower ones as well, so their rows have unused bytes at the end.
        std::vector<uint8_t> rows(size_t(w) * size_t(h) * 8);
        const img_buffer packed = korvan_host::make_buffer(written, w, h, rows.data(), w * 8);
        demosaic(packed);
        reorder(packed, dst, format);
    });
}

// Pushes one random frame and checks the output against the direct call.
void check_frame(element_harness &h, const bayer_format &f, int w, int h_, const settings &s, unsigned seed,
                 int extra_stride = 0, size_t offset = 0) {
    // The push gives away one reference, and the second keeps the input readable for expect_direct
    // afterwards.
    GstBuffer *in = random_bayer_buffer(f, w, h_, seed, extra_stride, offset);
    gst_buffer_ref(in);
    ASSERT_EQ(h.push(in), GST_FLOW_OK) << h.message(GST_MESSAGE_ERROR);
    GstBuffer *out = h.pull();
    expect_direct(out, h.output_info(), in, f, w, h_, s);
    gst_buffer_unref(out);
    gst_buffer_unref(in);
}

const std::vector<const char *> outputs8 = {"BGRx", "RGBx", "xRGB", "xBGR", "BGRA", "RGBA",
                                           "ARGB", "ABGR", "RGB",  "BGR",  "Y444"};
// Inputs deeper than 8 bits are also checked against the 8-bit RGB outputs, which need a reduction
// in depth after the demosaic.
const std::vector<const char *> outputs16 = {"BGRA64_LE", "RGBA64_LE", "Y444_16LE", "BGRx", "RGBx", "xRGB", "xBGR",
                                            "BGRA",      "RGBA",      "ARGB",      "ABGR", "RGB",  "BGR"};

TEST(DemosaicElement, EveryFormatPairEqualsTheDirectCall) {
    size_t n = 0;
    const bayer_format *formats = korvan_gst::bayer_formats(&n);
    unsigned seed = 1;
    // Walks the element's own table, so a format added there is tested without a change here. Each
    // combination has its own element and its own seed.
    for (size_t k = 0; k < n; ++k) {
        const bayer_format &f = formats[k];
        for (const char *method : {"hq", "fast"}) {
            const bool fast = method[0] == 'f';
            for (const char *out : f.bits == 8 ? outputs8 : outputs16) {
                // The first letter is enough to tell the YUV outputs, as only their names begin
                // with Y.
                if (fast && (f.bits != 8 || out[0] == 'Y')) continue;  // the fast demosaic's pairs
                SCOPED_TRACE(std::string(f.name) + " -> " + out + " " + method);
                element_harness h(std::string("korvandemosaic threads=3 method=") + method);
                // The size is chosen to be awkward: 62 * 3 = 186 bytes of RGB are padded to 188,
                // and 34 rows do not divide evenly among three threads.
                h.set_caps(bayer_caps(f, 62, 34), raw_caps(out, 62, 34));
                settings s = neutral();
                s.fast = fast;
                check_frame(h, f, 62, 34, s, seed++);
            }
        }
    }
}

// The expected names show the rule: an 8-bit mosaic gets an 8-bit format, and anything deeper gets
// 16 bits, including 12-bit samples. The frame is checked first, so the format is read after
// negotiation has finished.
TEST(DemosaicElement, OutputCapsLeftOpenNegotiateAFormatOfTheInputsDepth) {
    const struct {
        const char *in, *out;
    } cases[] = {{"rggb", "BGRx"}, {"rggb16le", "BGRA64_LE"}, {"gbrg12le", "BGRA64_LE"}};
    for (const auto &c : cases) {
        const bayer_format &f = *korvan_gst::bayer_format_by_name(c.in);
        element_harness h("korvandemosaic");
        h.set_caps(bayer_caps(f, 32, 8), "");
        check_frame(h, f, 32, 8, neutral(), 3);
        EXPECT_STREQ(gst_video_format_to_string(h.output_format()), c.out) << c.in;
    }
}

TEST(DemosaicElement, TellsUpstreamItTakesFramesWithAVideoMeta) {
    const bayer_format &f = *korvan_gst::bayer_format_by_name("rggb16le");
    element_harness h("korvandemosaic");
    h.set_caps(bayer_caps(f, 32, 8), raw_caps("BGRA64_LE", 32, 8));
    // A frame goes through first, so the element is negotiated by the time the query reaches it.
    check_frame(h, f, 32, 8, neutral(), 1);
    GstCaps *caps = gst_caps_from_string(bayer_caps(f, 32, 8).c_str());
    GstQuery *q = gst_query_new_allocation(caps, TRUE);
    // The peer of the harness's source pad is the element's sink pad, so this asks what a real
    // upstream element would ask. The answer is what lets upstream send strided frames described
    // by a meta.
    EXPECT_TRUE(gst_pad_peer_query(h.get()->srcpad, q));
    EXPECT_TRUE(gst_query_find_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr));
    gst_query_unref(q);
    gst_caps_unref(caps);
}

TEST(DemosaicElement, OutputFramesStartOn64ByteBoundaries) {
    // Aligned rows take the module's streaming stores.
    const bayer_format &f = *korvan_gst::bayer_format_by_name("bggr");
    element_harness h("korvandemosaic method=fast");
    h.set_caps(bayer_caps(f, 64, 8), raw_caps("BGRx", 64, 8));
    // Several frames are taken because each buffer is released before the next push and its memory
    // may be used again; the alignment has to hold for all of them.
    for (int k = 0; k < 3; ++k) {
        ASSERT_EQ(h.push(random_bayer_buffer(f, 64, 8, k)), GST_FLOW_OK);
        GstBuffer *out = h.pull();
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(map.data) % 64, 0u);
        gst_buffer_unmap(out, &map);
        gst_buffer_unref(out);
    }
}

TEST(DemosaicElement, StridedAndOffsetRowsAreReadInPlace) {
    for (const char *name : {"grbg", "rggb16le", "bggr12le"}) {
        const bayer_format &f = *korvan_gst::bayer_format_by_name(name);
        SCOPED_TRACE(name);
        element_harness h("korvandemosaic threads=2");
        const char *out = f.bits == 8 ? "BGR" : "Y444_16LE";
        h.set_caps(bayer_caps(f, 40, 20), raw_caps(out, 40, 20));
        // Odd stride and offset: rows on no particular alignment.
        check_frame(h, f, 40, 20, neutral(), 7, 13, 37);
        // The same element now gets another layout under unchanged caps, so stride and offset have
        // to be read from each buffer and cannot be kept from the first.
        check_frame(h, f, 40, 20, neutral(), 8, 64, 0);
    }
}

TEST(DemosaicElement, PaddedOutputFramesOfADownstreamPoolAreWrittenInPlace) {
    for (const char *out : {"BGR", "Y444", "BGRx", "RGB", "ARGB"}) {
        SCOPED_TRACE(out);
        const bayer_format &f = *korvan_gst::bayer_format_by_name("gbrg");
        element_harness h("korvandemosaic threads=3");
        // The pool is offered before the caps are set, because an element asks downstream for one
        // in the course of negotiation.
        h.offer_padded_pool();
        h.set_caps(bayer_caps(f, 40, 20), raw_caps(out, 40, 20));
        GstBuffer *in = random_bayer_buffer(f, 40, 20, 31);
        gst_buffer_ref(in);
        ASSERT_EQ(h.push(in), GST_FLOW_OK) << h.message(GST_MESSAGE_ERROR);
        GstBuffer *result = h.pull();
        const GstVideoMeta *meta = gst_buffer_get_video_meta(result);
        ASSERT_NE(meta, nullptr) << "the pool's frames carry their layout";
        GstVideoInfo info = h.output_info();
        // These two checks make sure that the frame really is padded. With a zero offset and the
        // default stride the comparison below would pass without testing the layout.
        EXPECT_NE(meta->offset[0], 0u);
        EXPECT_GT(meta->stride[0], GST_VIDEO_INFO_PLANE_STRIDE(&info, 0));
        // Compared through the meta: the frame as the element wrote it.
        expect_direct(result, info, in, f, 40, 20, neutral());
        gst_buffer_unref(result);
        gst_buffer_unref(in);
    }
}

// The widening's model: clamp to the depth, shift up, repeat the top bits.
uint16_t widened_model(uint16_t v, int bits) {
    // For 10 bits, 1023 becomes 65472 | 63 = 65535 and 512 becomes 32768 | 32 = 32800, so both
    // ends of the range are reached. At 16 bits both shifts leave the value as it is. The second
    // shift needs a depth of at least 8.
    const unsigned max = (1u << bits) - 1, c = v > max ? max : v;
    return uint16_t((c << (16 - bits)) | (c >> (2 * bits - 16)));
}

TEST(DemosaicElement, WidenedSamplesSpanTheFullScaleAndMatchTheirModel) {
    for (int bits : {10, 12, 14, 16})
        for (bool big_endian : {false, true}) {
            SCOPED_TRACE(std::to_string(bits) + (big_endian ? " big-endian" : " little-endian"));
            const uint16_t max = uint16_t((1 << bits) - 1);
            EXPECT_EQ(widened_model(0, bits), 0);
            EXPECT_EQ(widened_model(max, bits), 65535);
            // At 16 bits no sample lies above the maximum, and max + 1 would wrap to 0, so the
            // check is left out there.
            if (bits < 16) {
                EXPECT_EQ(widened_model(uint16_t(max + 1), bits), 65535) << "samples above the depth count as its maximum";
            }
            // Rows of every width up to three vector steps and a tail, read
            // from an odd address, against the model sample by sample.
            // Samples within the depth, and every third one anywhere in 16 bits.
            std::vector<uint8_t> src(2 * 41 * 3 + 1);
            // Fills three rows of 41 samples from a fixed formula, starting one byte into the
            // array. The values are the same on each run; memcpy is used because the address is
            // odd.
            for (size_t k = 0; k < 41 * 3; ++k) {
                uint16_t v = uint16_t((k * 2654435761u) >> 9) & (k % 3 ? max : 0xffff);
                if (big_endian) v = uint16_t(v << 8 | v >> 8);
                memcpy(src.data() + 1 + 2 * k, &v, 2);
            }
            // The source keeps its pitch of 82 bytes for all widths while the output rows are
            // tight, so a mix-up of the two pitches shows at every width below 41. Samples to the
            // right of the width must not be used.
            for (int width = 1; width <= 41; ++width) {
                std::vector<uint16_t> out(size_t(width) * 3);
                korvan_gst::widen_bayer_to_16(out.data(), width * 2, src.data() + 1, 2 * 41, width, 3, bits, big_endian);
                for (int y = 0; y < 3; ++y)
                    for (int x = 0; x < width; ++x) {
                        const uint8_t *at = src.data() + 1 + 2 * 41 * y + 2 * x;
                        // The expected sample is put together from single bytes, which works at an
                        // odd address and for either byte order.
                        const uint16_t v = big_endian ? uint16_t(at[0] << 8 | at[1]) : uint16_t(at[1] << 8 | at[0]);
                        ASSERT_EQ(out[size_t(y) * width + x], widened_model(v, bits)) << width << " " << x << "," << y;
                    }
            }
        }
}

TEST(DemosaicElement, PropertiesChangedBetweenFramesApplyToTheNextFrame) {
    const bayer_format &f = *korvan_gst::bayer_format_by_name("bggr");
    element_harness h("korvandemosaic threads=4");
    h.set_caps(bayer_caps(f, 64, 32), raw_caps("BGRx", 64, 32));
    // The settings follow the element step by step: each change below is made once through a
    // property and once in this copy, and the frame after it must agree at once.
    settings s = neutral();
    check_frame(h, f, 64, 32, s, 11);

    g_object_set(h.element(), "contrast", 0.5f, "saturation", 1.5f, "gain-b", 1.25f, "color-matrix",
                 "0.9, 0.1, 0, 0, 1, 0, 0, 0.2, 0.8", nullptr);
    s.hq.contrast = 0.5f;
    s.hq.saturation = 1.5f;
    s.hq.gain_b = 1.25f;
    const float m[9] = {0.9f, 0.1f, 0, 0, 1, 0, 0, 0.2f, 0.8f};
    // The string lists the matrix row by row: entry 7, the 0.2, goes to row 2, column 1.
    for (int k = 0; k < 9; ++k) s.hq.color_matrix[k / 3][k % 3] = m[k];
    s.hq.color_matrix_enabled = 1;
    check_frame(h, f, 64, 32, s, 12);

    g_object_set(h.element(), "method", 1 /* fast */, "smooth-green", TRUE, "threads", 1u, nullptr);
    // Contrast, saturation and the blue gain are still set on the element, but the direct call now
    // gets fast_params only. The frames match only if the fast method leaves those settings out.
    s.fast = true;
    // Each entry is the float times 64, rounded: 0.9 gives 57.6 and so 58, 0.2 gives 12.8 and so
    // 13. The rows still sum to 64, which keeps greys unchanged.
    const int16_t fixed[9] = {58, 6, 0, 0, 64, 0, 0, 13, 51};  // the matrix in steps of 1/64
    for (int k = 0; k < 9; ++k) s.fast_params.matrix[k] = fixed[k];
    s.fast_params.apply_matrix = 1;
    s.fast_params.smooth_green = 1;
    check_frame(h, f, 64, 32, s, 13);

    g_object_set(h.element(), "color-matrix", "", nullptr);
    // Only the matrix is switched off; smooth green stays on from the frame before.
    s.fast_params.apply_matrix = 0;
    check_frame(h, f, 64, 32, s, 14);
}

TEST(DemosaicElement, RenegotiatesToAnotherSize) {
    const bayer_format &f = *korvan_gst::bayer_format_by_name("gbrg16le");
    element_harness h("korvandemosaic");
    h.set_caps(bayer_caps(f, 48, 16), raw_caps("BGRA64_LE", 48, 16));
    check_frame(h, f, 48, 16, neutral(), 21);
    // The sink side is changed first. If the new input caps came while downstream still asked for
    // 48x16, the element could not agree on an output of the new size.
    gst_harness_set_sink_caps_str(h.get(), raw_caps("BGRA64_LE", 100, 6).c_str());
    gst_harness_set_src_caps_str(h.get(), bayer_caps(f, 100, 6).c_str());
    check_frame(h, f, 100, 6, neutral(), 22);
}

TEST(DemosaicElement, FramesTheModuleRefusesFailNegotiationOnceSayingWhy) {
    const bayer_format &f = *korvan_gst::bayer_format_by_name("rggb");
    // The first four sizes each miss the rule in one way: odd widths of 17 and 7, a height of 2, a
    // width of 4. The last has a good size and fails only for being interlaced.
    struct refusal {
        const char *caps_format;
        int w, h;
        const char *extra_caps, *says;
    } cases[] = {{"BGRx", 17, 4, "", "even widths and heights of at least 6x4"},
                 {"Y444", 7, 4, "", "even widths and heights of at least 6x4"},
                 {"Y444", 6, 2, "", "even widths and heights of at least 6x4"},
                 {"BGR", 4, 4, "", "even widths and heights of at least 6x4"},
                 {"BGRx", 64, 32, ",interlace-mode=interleaved", "progressive frames"}};
    for (const refusal &c : cases) {
        SCOPED_TRACE(std::string(c.caps_format) + " " + std::to_string(c.w) + "x" + std::to_string(c.h) + c.extra_caps);
        element_harness h("korvandemosaic");
        // The extra field goes into both caps, so input and output agree with each other and the
        // refusal has to come from the element.
        h.set_caps(bayer_caps(f, c.w, c.h) + c.extra_caps, raw_caps(c.caps_format, c.w, c.h) + c.extra_caps);
        EXPECT_EQ(h.push(random_bayer_buffer(f, c.w, c.h, 1)), GST_FLOW_NOT_NEGOTIATED);
        const std::string error = h.message(GST_MESSAGE_ERROR);
        EXPECT_NE(error.find("Cannot demosaic"), std::string::npos) << error;
        EXPECT_NE(error.find(c.says), std::string::npos) << error;
        // Asked again, the element says nothing new.
        EXPECT_EQ(h.push(random_bayer_buffer(f, c.w, c.h, 2)), GST_FLOW_NOT_NEGOTIATED);
        EXPECT_EQ(h.message(GST_MESSAGE_ERROR), "");
    }
}

TEST(DemosaicElement, FastMethodOnAPairItDoesNotServeRunsHqWithAWarning) {
    const bayer_format &f = *korvan_gst::bayer_format_by_name("grbg10le");
    element_harness h("korvandemosaic method=fast");
    h.set_caps(bayer_caps(f, 32, 8), raw_caps("Y444_16LE", 32, 8));
    // neutral() leaves fast unset, so the frame is compared with the high-quality method. The push
    // must succeed, and the change of method is reported as a warning only.
    check_frame(h, f, 32, 8, neutral(), 5);
    EXPECT_NE(h.message(GST_MESSAGE_WARNING).find("high-quality"), std::string::npos);
}

TEST(DemosaicElement, AModuleThatCannotBeLoadedFailsTheStateChange) {
    // A file that is not there, and a variant this processor cannot run
    // (refused before the file is opened, so it need not exist).
    std::vector<std::string> paths = {"/nonexistent/korvan_module.so"};
    // On a processor that runs AVX-512 the second path would be just another missing file, so it
    // is added only where the variant itself is refused.
    if (!korvan_host::cpu_runs(korvan_host::detect_cpu_support(), korvan_host::variant::avx512))
        paths.push_back("/nonexistent/korvan_img_filter_dll_avx512.so");
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        // The element is made without the harness because the failing state change is the thing
        // under test. The module path has to be set before that change, which is when it is
        // loaded.
        GstElement *e = gst_element_factory_make("korvandemosaic", nullptr);
        ASSERT_NE(e, nullptr);
        g_object_set(e, "module", path.c_str(), nullptr);
        // Outside a pipeline an element has no bus, so its error would be lost without this one.
        // The element takes its own reference, and the test's is released at the end.
        GstBus *bus = gst_bus_new();
        gst_element_set_bus(e, bus);
        EXPECT_EQ(gst_element_set_state(e, GST_STATE_PAUSED), GST_STATE_CHANGE_FAILURE);
        // This does not wait: the error must already be on the bus when the state change returns.
        // Messages of other types queued before it are dropped.
        GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
        EXPECT_NE(m, nullptr);
        if (m) gst_message_unref(m);
        // GStreamer requires an element to be in the NULL state before its last reference goes,
        // even if the change to PAUSED failed.
        gst_element_set_state(e, GST_STATE_NULL);
        gst_object_unref(e);
        gst_object_unref(bus);
    }
}

}  // namespace
