/*
 * Random frames are built here for one element, and its output is compared row by row with a call
 * straight into the module. A harness holds the element, sets the caps around it and, if asked,
 * answers its allocation query with a pool of padded frames. The buffer builders fill frames from
 * a seed and can widen the rows and shift the start, a layout they then describe in a video meta.
 * The comparison has the direct call write a frame of its own and looks at pixel bytes only, so
 * the two strides may differ. One loaded module serves all direct calls.
 */
#include "element_harness.h"

#include <gst/check/gstcheck.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

namespace korvan_gst_test {

namespace {

class gst_environment : public ::testing::Environment {
public:
    // gst-check's set-up: GLib warnings and criticals fail the test program.
    void SetUp() override { gst_check_init(nullptr, nullptr); }
};
// Registered during static initialization, so it is in place before the tests run. GoogleTest
// takes ownership and deletes it.
const ::testing::Environment *const environment = ::testing::AddGlobalTestEnvironment(new gst_environment);

// The standard fixes the output of mt19937, so a seed gives the same bytes on every platform. Each
// byte is the low 8 bits of one draw.
void fill_random(uint8_t *p, size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    for (size_t k = 0; k < n; ++k) p[k] = uint8_t(rng());
}

}  // namespace

const korvan_host::module &test_module() {
    // Initialization of the static is thread-safe, but the load after it takes no lock. A test
    // that uses threads calls this once before it starts them.
    static korvan_host::module m;
    if (!m.loaded()) {
        const korvan_host::status s = m.load(KORVAN_MODULE_FILE);
        EXPECT_TRUE(s.ok()) << s.message();
    }
    return m;
}

transform_fn select(int slot, uint32_t dst_fourcc, uint32_t src_fourcc, int32_t width, int32_t height) {
    return test_module().prepare(slot, img_type{dst_fourcc, width, height, 0}, img_type{src_fourcc, width, height, 0}).fn;
}

// The text up to the first space is the factory name used to find the element in the harness's
// bin: "korvanplanefilter sharpen=3" gives "korvanplanefilter", and a line without a space is used
// whole. h_ is declared first because the lookup for element_ needs it.
element_harness::element_harness(const std::string &launch_line)
    : h_(gst_harness_new_parse(launch_line.c_str())),
      element_(gst_harness_find_element(h_, launch_line.substr(0, launch_line.find(' ')).c_str())),
      bus_(gst_bus_new()) {
    gst_element_set_bus(h_->element, bus_);
}

element_harness::~element_harness() {
    // The lookup returned a reference of its own, and the bin holds another one on the bus, so
    // both are released here besides the teardown.
    gst_object_unref(element_);
    gst_harness_teardown(h_);
    gst_object_unref(bus_);
}

void element_harness::set_caps(const std::string &src_caps, const std::string &sink_caps) {
    // The sink side goes first: setting the source caps starts negotiation, which must already see
    // the downstream restriction. An empty string leaves the output open.
    if (!sink_caps.empty()) gst_harness_set_sink_caps_str(h_, sink_caps.c_str());
    gst_harness_set_src_caps_str(h_, src_caps.c_str());
}

namespace {

// Answers allocation queries only; others, and those without usable video caps, go on to the pad's
// own handler. HANDLED ends the query here and makes it succeed for the element that asked.
GstPadProbeReturn answer_with_padded_pool(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *q = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(q) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(q, &caps, nullptr);
    GstVideoInfo vi;
    if (!caps || !gst_video_info_from_caps(&vi, caps)) return GST_PAD_PROBE_OK;
    GstVideoAlignment align;
    gst_video_alignment_reset(&align);
    // Uneven on each side, so that a mix-up of sides shows. For a BGRx frame 32 pixels wide a row
    // has 5 + 32 + 11 = 48 pixels, 192 bytes instead of 128, and the first pixel lies at 3 * 192 +
    // 5 * 4 = 596.
    align.padding_top = 3;
    align.padding_left = 5;
    align.padding_right = 11;
    align.padding_bottom = 2;
    GstBufferPool *pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&vi)), 0, 0);
    // The pool applies the alignment only when the video meta option is on as well, since the meta
    // is what tells readers about the padding.
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_META);
    gst_buffer_pool_config_add_option(config, GST_BUFFER_POOL_OPTION_VIDEO_ALIGNMENT);
    gst_buffer_pool_config_set_video_alignment(config, &align);
    gst_buffer_pool_set_config(pool, config);
    gst_query_add_allocation_pool(q, pool, guint(GST_VIDEO_INFO_SIZE(&vi)), 0, 0);
    gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
    // The query keeps its own reference to the pool, and set_config has already taken ownership of
    // config.
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

}  // namespace

void element_harness::offer_padded_pool() {
    // Queries sent earlier do not meet the probe, so this belongs before the caps are set and the
    // first buffer is pushed.
    gst_pad_add_probe(h_->sinkpad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, answer_with_padded_pool, nullptr, nullptr);
}

GstVideoInfo element_harness::output_info() const {
    GstVideoInfo info;
    // Without current caps the caller gets this initialized info, of unknown format, along with a
    // failed expectation.
    gst_video_info_init(&info);
    GstCaps *caps = gst_pad_get_current_caps(h_->sinkpad);
    EXPECT_NE(caps, nullptr);
    if (caps) {
        EXPECT_TRUE(gst_video_info_from_caps(&info, caps));
        gst_caps_unref(caps);
    }
    return info;
}

GstVideoFormat element_harness::output_format() const {
    const GstVideoInfo info = output_info();
    return GST_VIDEO_INFO_FORMAT(&info);
}

std::string element_harness::message(GstMessageType type) {
    // Does not wait, and drops the messages of other types queued ahead of the match. Whatever is
    // not an error is parsed as a warning, so only these two types may be asked for.
    GstMessage *m = gst_bus_pop_filtered(bus_, type);
    if (!m) return "";
    GError *error = nullptr;
    gchar *debug = nullptr;
    if (type == GST_MESSAGE_ERROR)
        gst_message_parse_error(m, &error, &debug);
    else
        gst_message_parse_warning(m, &error, &debug);
    std::string text = std::string(error ? error->message : "") + " | " + (debug ? debug : "");
    g_clear_error(&error);
    g_free(debug);
    gst_message_unref(m);
    return text;
}

std::string raw_caps(const char *format, int width, int height) {
    return "video/x-raw,format=" + std::string(format) + ",width=" + std::to_string(width) +
           ",height=" + std::to_string(height) + ",framerate=30/1";
}

std::string yuv_caps(const char *format, int width, int height) {
    return raw_caps(format, width, height) + ",colorimetry=1:4:0:0";
}

GstBuffer *random_bayer_buffer(const korvan_gst::bayer_format &format, int width, int height, unsigned seed,
                               int extra_stride, size_t offset) {
    // For 10 one-byte samples, 7 extra bytes, an offset of 5 and 4 rows: stride 12 + 7 = 19, size
    // 5 + 4 * 19 = 81. The padding is filled with random bytes too.
    const int stride = GST_ROUND_UP_4(width * format.sample_bytes) + extra_stride;
    const size_t size = offset + size_t(stride) * size_t(height);
    GstBuffer *b = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    fill_random(map.data, size, seed);
    gst_buffer_unmap(b, &map);
    if (extra_stride != 0 || offset != 0) {
        // GRAY8 merely carries the layout, whatever the sample size; mapped_bayer takes just the
        // offset and stride from it.
        gsize offsets[GST_VIDEO_MAX_PLANES] = {offset};
        gint strides[GST_VIDEO_MAX_PLANES] = {stride};
        gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, GST_VIDEO_FORMAT_GRAY8, guint(width),
                                       guint(height), 1, offsets, strides);
    }
    return b;
}

GstBuffer *random_video_buffer(GstVideoFormat format, int width, int height, unsigned seed, int extra_stride,
                               size_t offset) {
    GstVideoInfo info;
    gst_video_info_set_format(&info, format, guint(width), guint(height));
    gsize offsets[GST_VIDEO_MAX_PLANES] = {};
    gint strides[GST_VIDEO_MAX_PLANES] = {};
    size_t size = offset;
    // Y444 of 8x4 with 4 extra bytes and an offset of 5: strides of 12, planes at 8, 59 and 110,
    // size 158. Each plane gets the full height.
    for (guint k = 0; k < GST_VIDEO_INFO_N_PLANES(&info); ++k) {
        strides[k] = GST_VIDEO_INFO_PLANE_STRIDE(&info, k) + extra_stride;
        offsets[k] = size + (extra_stride ? 3 : 0);  // planes apart by a few bytes too
        size = offsets[k] + size_t(strides[k]) * size_t(height);
    }
    GstBuffer *b = gst_buffer_new_allocate(nullptr, size, nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    fill_random(map.data, size, seed);
    gst_buffer_unmap(b, &map);
    if (extra_stride != 0 || offset != 0)
        gst_buffer_add_video_meta_full(b, GST_VIDEO_FRAME_FLAG_NONE, format, guint(width), guint(height),
                                       GST_VIDEO_INFO_N_PLANES(&info), offsets, strides);
    return b;
}

mapped_bayer::mapped_bayer(GstBuffer *b, const korvan_gst::bayer_format &format, int width, int height)
    : buffer(b), image{} {
    // No reference is taken: the buffer must outlive this object, and image points into the
    // mapping that the destructor ends.
    gst_buffer_map(b, &map, GST_MAP_READ);
    const GstVideoMeta *meta = gst_buffer_get_video_meta(b);
    image.type = {format.fourcc, width, height, 0};
    image.planes[0].data = map.data + (meta ? meta->offset[0] : 0);
    image.planes[0].pitch = meta ? meta->stride[0] : GST_ROUND_UP_4(width * format.sample_bytes);
}

mapped_bayer::~mapped_bayer() { gst_buffer_unmap(buffer, &map); }

int rows_differing_from_direct_call(GstBuffer *out, const GstVideoInfo &info, uint32_t out_fourcc,
                                    const std::function<void(const img_buffer &dst)> &direct) {
    if (out == nullptr) return -1;
    GstVideoInfo ref_info = info;
    // This buffer has no meta, so it maps with the default layout of info, while out maps with the
    // layout of its own meta.
    GstBuffer *ref = gst_buffer_new_allocate(nullptr, GST_VIDEO_INFO_SIZE(&ref_info), nullptr);
    GstVideoFrame got, want;
    if (!gst_video_frame_map(&got, &ref_info, out, GST_MAP_READ)) {
        gst_buffer_unref(ref);
        return -1;
    }
    gst_video_frame_map(&want, &ref_info, ref, GST_MAP_READWRITE);
    direct(korvan_gst::buffer_of_frame(want, out_fourcc));
    const int h = GST_VIDEO_INFO_HEIGHT(&info);
    int differing = 0;
    for (guint p = 0; p < GST_VIDEO_FRAME_N_PLANES(&got); ++p) {
        // Bytes of the visible pixels, 320 * 4 = 1280 for BGRx at width 320, so row padding is
        // left out but the fourth byte of a pixel counts. Planes are taken to be of full height,
        // as in packed and 4:4:4 formats.
        const size_t row = size_t(GST_VIDEO_FRAME_COMP_WIDTH(&got, p)) * size_t(GST_VIDEO_FRAME_COMP_PSTRIDE(&got, p));
        for (int y = 0; y < h; ++y) {
            const uint8_t *a = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&got, p)) +
                               ptrdiff_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&got, p);
            const uint8_t *b = static_cast<const uint8_t *>(GST_VIDEO_FRAME_PLANE_DATA(&want, p)) +
                               ptrdiff_t(y) * GST_VIDEO_FRAME_PLANE_STRIDE(&want, p);
            if (memcmp(a, b, row) != 0) ++differing;
        }
    }
    gst_video_frame_unmap(&got);
    gst_video_frame_unmap(&want);
    gst_buffer_unref(ref);
    return differing;
}

void expect_equals_direct_call(GstBuffer *out, const GstVideoInfo &info, uint32_t out_fourcc,
                               const std::function<void(const img_buffer &dst)> &direct) {
    // The -1 for a missing or unmappable buffer fails here too.
    EXPECT_EQ(rows_differing_from_direct_call(out, info, out_fourcc, direct), 0)
        << "rows differing from the direct call, format " << gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info));
}

// Packed RGB of the module (B, G, R and a fourth sample per pixel, or
// three; 8 or 16 bits) into a frame of a GStreamer RGB format: each
// channel where the format's own description places it, 16-bit samples
// narrowed to round(v * 255 / 65535) for 8-bit formats, or every sample
// mapped through `curve` when one is given; padding bytes 255.
void reorder(const img_buffer &written, const img_buffer &dst, GstVideoFormat format, const uint16_t *curve) {
    const GstVideoFormatInfo *fi = gst_video_format_get_info(format);
    const bool wide_in = written.type.fourcc == KORVAN_FOURCC_RGB6;
    const int in_size = written.type.fourcc == KORVAN_FOURCC_BGR3 ? 3 : 4;
    const int out_depth = GST_VIDEO_FORMAT_INFO_DEPTH(fi, 0), pstride = GST_VIDEO_FORMAT_INFO_PSTRIDE(fi, 0);
    for (int y = 0; y < written.type.height; ++y)
        for (int x = 0; x < written.type.width; ++x) {
            const uint8_t *in = written.planes[0].data + y * written.planes[0].pitch;
            uint8_t *px = dst.planes[0].data + y * dst.planes[0].pitch + x * pstride;
            // Filled first, so a byte that no channel covers, such as the x of BGRx, stays 255.
            memset(px, 0xff, size_t(pstride));
            for (int c = 0; c < 3; ++c) {  // components R, G, B; the module writes B, G, R
                // 16-bit samples are read low byte first: R of pixel 1 is in bytes 12 and 13. In
                // BGR3 it is byte 5.
                unsigned v = wide_in ? unsigned(in[8 * x + 2 * (2 - c)] | in[8 * x + 2 * (2 - c) + 1] << 8)
                                     : in[in_size * x + 2 - c];
                // The curve is indexed by the unscaled sample, so it needs 65536 entries for
                // 16-bit input and 256 for 8-bit, and it replaces the narrowing.
                if (curve)
                    v = curve[v];
                else if (wide_in && out_depth == 8)
                    v = unsigned(lround(v * 255.0 / 65535.0));
                uint8_t *at = px + GST_VIDEO_FORMAT_INFO_POFFSET(fi, c);
                at[0] = uint8_t(v);
                if (out_depth == 16) at[1] = uint8_t(v >> 8);
            }
        }
}

}  // namespace korvan_gst_test
