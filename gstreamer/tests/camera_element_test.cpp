// korvancamera: without the plane filter against the camera library's
// develop on the same frame; with it, every stage against direct calls of
// the module; properties changed mid-stream; grey-world white balance.
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "element_harness.h"
#include "formats/format_registry.h"

#if defined(KORVAN_GST_HAVE_CAMERA)
#include <glib/gstdio.h>

#include "camera/raw/develop.h"
#include "camera/raw/tests/dng_writer.h"
#endif

namespace {

using namespace korvan_gst_test;
using korvan_gst::bayer_format;

// The format comes as a plain string here, and the result has to name the same size as the frame
// built by raw_frame.
std::string bayer_caps(const char *format, int w, int h) {
    return "video/x-bayer,format=" + std::string(format) + ",width=" + std::to_string(w) +
           ",height=" + std::to_string(h) + ",framerate=30/1";
}

// A frame of samples from 0 to a bit past the white level, as 16-bit
// little-endian words or bytes.
GstBuffer *raw_frame(const bayer_format &f, int w, int h, unsigned top, unsigned seed,
                     std::vector<uint16_t> *samples = nullptr) {
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same frame on
    // every run and a failure can be repeated.
    std::mt19937 rng(seed);
    // Rows are padded to a multiple of four bytes: 62 one-byte samples would take 64. The copy in
    // samples has no padding and holds w values a row.
    const int stride = GST_ROUND_UP_4(w * f.sample_bytes);
    GstBuffer *b = gst_buffer_new_allocate(nullptr, size_t(stride) * size_t(h), nullptr);
    GstMapInfo map;
    gst_buffer_map(b, &map, GST_MAP_WRITE);
    if (samples) samples->assign(size_t(w) * size_t(h), 0);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // The remainder by top + 1 makes top itself a possible sample. A caller that passes
            // more than its white level gets samples that must be clipped.
            const unsigned v = unsigned(rng() % (top + 1));
            if (samples) (*samples)[size_t(y) * w + x] = uint16_t(v);
            uint8_t *at = map.data + y * stride + x * f.sample_bytes;
            // The bytes are written one by one, low byte first, so the layout does not depend on
            // the host. A big-endian format needs its pairs swapped by the caller afterwards.
            at[0] = uint8_t(v);
            if (f.sample_bytes == 2) at[1] = uint8_t(v >> 8);
        }
    gst_buffer_unmap(b, &map);
    return b;
}

#if defined(KORVAN_GST_HAVE_CAMERA)

// One set of options, given both to the camera library and to the element. The linear flag is the
// reverse of the element's srgb property.
struct develop_case {
    const char *what;
    const char *out;  // RGB (8 bits) or RGBA64_LE (16 bits)
    bool linear;
    float exposure;
    bool matrix;
};

TEST(CameraElement, WithoutThePlaneFilterEqualsTheCameraLibrarysDevelop) {
    // The same 16-bit frame as a DNG for the camera library and as
    // rggb16le for the element: levels, white balance, camera matrix,
    // exposure, the high-quality demosaic and the output curve are the
    // camera-stack development, byte for byte.
    const int w = 48, h = 32;
    // The samples run up to 4100, so some lie above the white level and some below black, and both
    // ends of the level scaling are compared too.
    const unsigned black = 256, white = 4000;
    const std::array<float, 3> gains{{1.8f, 1.0f, 1.4f}};
    // Each row sums to 1 (1.6 - 0.4 - 0.2), so a neutral grey stays neutral. The same nine numbers
    // are written out as the color-matrix string further down and must be kept equal to it.
    const std::array<float, 9> matrix{{1.6f, -0.4f, -0.2f, -0.3f, 1.5f, -0.2f, 0.0f, -0.5f, 1.5f}};
    const bayer_format &f = *korvan_gst::bayer_format_by_name("rggb16le");
    std::vector<uint16_t> samples;
    // The one buffer serves all cases, and samples receives the same values for the DNG, so both
    // sides start from identical data.
    GstBuffer *in = raw_frame(f, w, h, white + 100, 7, &samples);

    korvan_camera_test::dng_picture picture;
    picture.width = w;
    picture.height = h;
    picture.samples = samples;
    picture.black = {{uint16_t(black), uint16_t(black), uint16_t(black), uint16_t(black)}};
    picture.white = white;
    // The call replaces the X's with a unique name and returns a string the test has to free; the
    // directory itself stays until it is removed at the end.
    gchar *dir = g_dir_make_tmp("korvan-camera-XXXXXX", nullptr);
    ASSERT_NE(dir, nullptr);
    const std::string dng = std::string(dir) + "/frame.dng";
    korvan_camera_test::write_dng(dng, picture);

    const develop_case cases[] = {
        {"16 bits, sRGB", "RGBA64_LE", false, 0, false},
        {"8 bits, sRGB, exposure and matrix", "RGB", false, 0.7f, true},
        {"16 bits, linear, matrix", "RGBA64_LE", true, -0.5f, true},
    };
    for (const develop_case &c : cases) {
        SCOPED_TRACE(c.what);
        korvan_camera::develop_options o;
        o.mode = korvan_camera::develop_mode::camera_stack;
        o.white_balance = korvan_camera::colour_source::given;
        o.gains = gains;
        o.matrix = c.matrix ? korvan_camera::colour_source::given : korvan_camera::colour_source::none;
        o.camera_to_rgb = matrix;
        o.exposure = c.exposure;
        o.linear = c.linear;
        // The fourth character tells the two formats apart: "RGB" ends there, which gives 8 bits,
        // while "RGBA64_LE" has an A and gives 16.
        o.depth = c.out[0] == 'R' && c.out[3] == '\0' ? 8 : 16;
        o.threads = 3;
        const korvan_camera::result<korvan_camera::image> developed =
            korvan_camera::develop(dng, o, test_module(), korvan_camera::io_options());
        ASSERT_TRUE(developed) << developed.error().message();
        const korvan_camera::image &want = developed.value();
        ASSERT_EQ(want.width, w);
        ASSERT_EQ(want.height, h);

        element_harness e("korvancamera threads=3");
        // The values travel as variable arguments, so each must have the type its property
        // expects, and the list has to end in nullptr.
        g_object_set(e.element(), "black-level", black, "white-level", white, "gain-r", gains[0], "gain-g", gains[1],
                     "gain-b", gains[2], "exposure", c.exposure, "srgb", !c.linear, nullptr);
        if (c.matrix) g_object_set(e.element(), "color-matrix", "1.6,-0.4,-0.2, -0.3,1.5,-0.2, 0,-0.5,1.5", nullptr);
        e.set_caps(bayer_caps("rggb16le", w, h), raw_caps(c.out, w, h));
        // The push consumes one reference. The extra one keeps the frame alive for the next case,
        // and the last is dropped after the loop.
        gst_buffer_ref(in);
        ASSERT_EQ(e.push(in), GST_FLOW_OK) << e.message(GST_MESSAGE_ERROR);
        GstBuffer *out = e.pull();
        GstMapInfo map;
        ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
        // Mismatches are counted and reported once per case; a check per sample could print 48 *
        // 32 * 3 = 4608 failures.
        int differing = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
                for (int ch = 0; ch < 3; ++ch) {
                    unsigned got, expected;
                    if (o.depth == 8) {
                        // RGB rows are rounded up to four bytes, 48 * 3 = 144 here. RGBA64 pixels
                        // take eight bytes, so their rows need no padding. The developed image has
                        // three samples a pixel, and the element's alpha is not compared.
                        got = map.data[size_t(y) * GST_ROUND_UP_4(w * 3) + size_t(x) * 3 + size_t(ch)];
                        expected = want.row<uint8_t>(y)[3 * x + ch];
                    } else {
                        const uint8_t *p = map.data + (size_t(y) * w + size_t(x)) * 8 + size_t(ch) * 2;
                        got = unsigned(p[0] | p[1] << 8);
                        expected = want.row<uint16_t>(y)[3 * x + ch];
                    }
                    differing += got != expected;
                }
        EXPECT_EQ(differing, 0) << "samples differing from develop";
        gst_buffer_unmap(out, &map);
        gst_buffer_unref(out);
    }
    gst_buffer_unref(in);
    // The file goes first, since a directory can be removed only when it is empty.
    g_remove(dng.c_str());
    g_rmdir(dir);
    g_free(dir);
}

#else

// The test keeps its name in this build and is reported as skipped, so its absence shows in the
// results.
TEST(CameraElement, WithoutThePlaneFilterEqualsTheCameraLibrarysDevelop) {
    GTEST_SKIP() << "built without the camera library (LibRaw absent)";
}

#endif

// The element's steps written out: levels and gains by their formula, then
// the module's calls one after the other on whole frames.
struct camera_model {
    // These defaults have to equal the element's own: the stream test checks its first frame
    // against an untouched model, before it sets any of these properties.
    unsigned black = 0, white = 0;  // white 0: the depth's maximum
    float gains[3] = {1, 1, 1};
    float exposure = 0;
    int sharpen = 0, denoise = 0;
    bool srgb = true;
};

// Row and column count within the 2x2 pattern, 0 or 1 each. The result indexes
// camera_model::gains, where 0 goes with gain-r and 2 with gain-b.
int colour_of_site(uint32_t fourcc, int r, int c) {
    return korvan::bayer_site_colour(korvan::bayer_phase_from_fourcc(fourcc), r, c);
}

// Builds the wanted frame in the order levels and gains, demosaic with exposure, optional plane
// filter, conversion to RGB, curve and channel order. The samples are plain numbers without
// padding, whatever byte order the pushed buffer had.
void expect_model(GstBuffer *out, const GstVideoInfo &info, const bayer_format &f,
                  const std::vector<uint16_t> &samples, int w, int h, const camera_model &m) {
    const GstVideoFormat format = GST_VIDEO_INFO_FORMAT(&info);
    // The work is done in 8 bits only if both input and output have 8. A 12-bit mosaic shown as
    // BGRx, or an 8-bit one going to RGBA64_LE, is carried in 16 bits.
    const bool deep = f.bits != 8 || GST_VIDEO_INFO_COMP_DEPTH(&info, 0) == 16;
    const double full = deep ? 65535 : 255;
    const unsigned max = (1u << f.bits) - 1, white = m.white ? m.white : max;
    const uint32_t mosaic_code = deep ? korvan::bayer_fourcc(korvan::bayer_phase_from_fourcc(f.fourcc), 16) : f.fourcc;
    std::vector<uint16_t> mosaic16(size_t(w) * h);
    std::vector<uint8_t> mosaic8(size_t(w) * h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // Clipping at white comes before the gain, so a blown-out sample ends at the gain's
            // multiple of full scale and not beyond it.
            const unsigned v = std::min<unsigned>(samples[size_t(y) * w + x], white);
            const double g = m.gains[colour_of_site(f.fourcc, y & 1, x & 1)];
            // With black 255, white 3584 and gain 1, a sample of 2000 gives 1745 * 65535 / 3329 =
            // 34352.2, stored as 34352. Samples at or below black are caught first, because the
            // unsigned difference would wrap to a huge number.
            const double n = v <= m.black ? 0 : (v - m.black) * full * g / (double(white) - m.black);
            // A gain above 1 can push the value past the range, so it is held at full scale before
            // the conversion; other values are rounded to the nearest integer.
            const unsigned s = n >= full ? unsigned(full) : unsigned(floor(n + 0.5));
            // Both arrays are filled, but only the one that fits the working depth is handed on.
            // In 16-bit work mosaic8 holds cut-off values that are not read.
            mosaic16[size_t(y) * w + x] = uint16_t(s);
            mosaic8[size_t(y) * w + x] = uint8_t(s);
        }
    const img_buffer mosaic = deep ? korvan_host::make_buffer(mosaic_code, w, h, mosaic16.data(), w * 2)
                                   : korvan_host::make_buffer(mosaic_code, w, h, mosaic8.data(), w);
    const uint32_t yuv_code = deep ? KORVAN_FOURCC_YUGP : KORVAN_FOURCC_YU8P;
    const int bytes = deep ? 2 : 1;
    // The arrays a and b hold three full planes each, the frame before and after the filter. The
    // packed array allows eight bytes a pixel, the size of the 16-bit pixel, and its row pitch of
    // w * 8 is kept for the smaller formats too.
    std::vector<uint8_t> a(size_t(w) * h * 3 * bytes), b(a.size()), rgb(size_t(w) * h * 8);
    const auto yuv_of = [&](std::vector<uint8_t> &m3) {
        return korvan_host::make_buffer(yuv_code, w, h, m3.data(), w * bytes, m3.data() + size_t(w) * h * bytes,
                                        w * bytes, m3.data() + 2 * size_t(w) * h * bytes, w * bytes);
    };
    color_params p = korvan_host::neutral_color_params();
    // Exposure is in stops and acts as an equal gain on all three channels inside the demosaic:
    // 0.25 becomes 2^0.25 = 1.19. It is not part of the levels above.
    p.gain_r = p.gain_g = p.gain_b = float(exp2(double(m.exposure)));
    const uint32_t rgb_code = deep ? KORVAN_FOURCC_RGB6
                              : GST_VIDEO_INFO_COMP_PSTRIDE(&info, 0) == 3 ? KORVAN_FOURCC_BGR3
                                                                        : KORVAN_FOURCC_BGR4;
    const img_buffer packed = korvan_host::make_buffer(rgb_code, w, h, rgb.data(), w * 8);
    // With both strengths at 0 the demosaic writes RGB directly. That is a different path from YUV
    // and back, so the model has to choose between them by the same condition as the element.
    const bool filter = m.sharpen || m.denoise;
    if (filter) {
        // The filter reads one set of planes and writes the other. The three calls have to run in
        // this order, each taking what the one before has written.
        const img_buffer ya = yuv_of(a), yb = yuv_of(b);
        reinterpret_cast<demosaic_hq_fn>(select(korvan_slot_demosaic_hq, yuv_code, mosaic_code, w, h))(&ya, &mosaic,
                                                                                                     &p);
        reinterpret_cast<plane_filter_fn>(select(korvan_slot_plane_filter, yuv_code, yuv_code, w, h))(
            yb, ya, m.sharpen, m.denoise);
        reinterpret_cast<yuv_to_rgb_fn>(select(korvan_slot_yuv_to_rgb, rgb_code, yuv_code, w, h))(packed, yb);
    } else {
        reinterpret_cast<demosaic_hq_fn>(select(korvan_slot_demosaic_hq, rgb_code, mosaic_code, w, h))(&packed, &mosaic,
                                                                                                     &p);
    }
    // The sRGB curve from the module's samples to the output's.
    std::vector<uint16_t> curve;
    if (m.srgb) {
        // The table has one entry for each value of the working depth and yields values of the
        // output depth. From 16 to 8 bits, 32768 is about 0.5, the curve gives 0.7354, and times
        // 255 that is rounded to 188.
        const double in_max = deep ? 65535 : 255, top = (1 << GST_VIDEO_INFO_COMP_DEPTH(&info, 0)) - 1;
        for (unsigned v = 0; v <= unsigned(in_max); ++v) {
            const double x = v / in_max;
            curve.push_back(uint16_t(lround((x <= 0.0031308 ? 12.92 * x : 1.055 * pow(x, 1 / 2.4) - 0.055) * top)));
        }
    }
    // A null curve stands for linear output. The packed buffer is captured by reference and points
    // into rgb, so the comparison has to finish before this function returns.
    expect_equals_direct_call(out, info, rgb_code, [&](const img_buffer &dst) {
        reorder(packed, dst, format, m.srgb ? curve.data() : nullptr);
    });
}

TEST(CameraElement, EveryStageEqualsDirectCallsAndPropertiesApplyFromTheNextFrame) {
    // One thread on a taller frame takes every band in turn, each keeping
    // rows of the band before.
    struct stream_case {
        const char *in, *out;
        int h;
        unsigned threads;
    } cases[] = {{"grbg12le", "BGRx", 34, 4}, {"bggr", "RGB", 34, 4}, {"gbrg", "RGBA64_LE", 34, 4},
                 {"rggb10be", "ARGB", 34, 4}, {"rggb", "BGRx", 300, 1}, {"bggr16le", "RGBx", 200, 1}};
    // The seed runs on across all cases, so each frame has its own content and a frame left over
    // from before would not match.
    unsigned seed = 1;
    for (const stream_case &c : cases) {
        SCOPED_TRACE(std::string(c.in) + " -> " + c.out + " " + std::to_string(c.h) + " rows");
        const bayer_format &f = *korvan_gst::bayer_format_by_name(c.in);
        const int w = 64, h = c.h;
        element_harness e("korvancamera threads=" + std::to_string(c.threads));
        e.set_caps(bayer_caps(c.in, w, h), raw_caps(c.out, w, h));
        camera_model m;
        // The lambda reads the model when it is called, so the model and the element's properties
        // must be changed together between two calls. A failed ASSERT inside leaves only the
        // lambda, and the test goes on with the next frame.
        auto frame = [&] {
            std::vector<uint16_t> samples;
            GstBuffer *in = raw_frame(f, w, h, (1u << f.bits) - 1, seed++, &samples);
            // raw_frame writes the low byte first, so for big-endian input each pair is swapped in
            // place. The samples vector keeps the plain numbers for the model.
            if (f.big_endian) {
                GstMapInfo map;
                gst_buffer_map(in, &map, GST_MAP_WRITE);
                for (gsize k = 0; k + 1 < map.size; k += 2) std::swap(map.data[k], map.data[k + 1]);
                gst_buffer_unmap(in, &map);
            }
            ASSERT_EQ(e.push(in), GST_FLOW_OK) << e.message(GST_MESSAGE_ERROR);
            GstBuffer *out = e.pull();
            expect_model(out, e.output_info(), f, samples, w, h, m);
            gst_buffer_unref(out);
        };
        frame();  // neutral: demosaic and curve
        const unsigned max = (1u << f.bits) - 1;
        // For 12 bits this gives black 255 and white 4095 - 511 = 3584; for 8 bits 15 and 224.
        // Random samples reach beyond both levels at each depth.
        m.black = max / 16;
        m.white = max - max / 8;
        m.gains[0] = 2.0f;
        m.gains[2] = 1.5f;
        m.exposure = 0.25f;
        m.sharpen = 6;
        m.denoise = 9;
        g_object_set(e.element(), "black-level", m.black, "white-level", m.white, "gain-r", m.gains[0], "gain-b",
                     m.gains[2], "exposure", m.exposure, "sharpen", m.sharpen, "denoise", m.denoise, nullptr);
        frame();  // every stage
        // Sharpening stays at 6, so the plane filter still runs, now without noise reduction. The
        // number of threads changes as well, which must not alter a single sample.
        m.srgb = false;
        m.denoise = 0;
        g_object_set(e.element(), "srgb", FALSE, "denoise", 0, "threads", c.threads + 1, nullptr);
        frame();
    }
}

TEST(CameraElement, GreyWorldMakesAColourCastNeutral) {
    // A flat grey seen through a cast: red sites 800, green 1600, blue 400
    // (12 bits). Measured on the first frame, the gains make it grey.
    const int w = 64, h = 32;
    // The curve is off so that the expected output can be worked out by plain scaling.
    element_harness e("korvancamera white-balance=grey-world srgb=false");
    e.set_caps(bayer_caps("rggb12le", w, h), raw_caps("RGBx", w, h));
    GstBuffer *in = gst_buffer_new_allocate(nullptr, size_t(w) * h * 2, nullptr);
    GstMapInfo map;
    gst_buffer_map(in, &map, GST_MAP_WRITE);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            // In an RGGB pattern red sits on even rows and columns and blue on odd ones; the other
            // two sites are green. Equal averages then need a red gain of 2 and a blue gain of 4
            // with green at 1.
            const uint16_t v = (y & 1) == 0 && (x & 1) == 0 ? 800 : (y & 1) && (x & 1) ? 400 : 1600;
            memcpy(map.data + (size_t(y) * w + x) * 2, &v, 2);
        }
    gst_buffer_unmap(in, &map);
    ASSERT_EQ(e.push(in), GST_FLOW_OK) << e.message(GST_MESSAGE_ERROR);
    GstBuffer *out = e.pull();
    ASSERT_TRUE(gst_buffer_map(out, &map, GST_MAP_READ));
    // The pixel is taken from the middle, away from the borders, where a demosaic has neighbours
    // on all sides.
    const uint8_t *px = map.data + (size_t(h / 2) * w + w / 2) * 4;
    EXPECT_NEAR(px[0], px[1], 1);
    EXPECT_NEAR(px[2], px[1], 1);
    // The scaling is 1600 / 4095 * 255 = 99.6. Red and blue may differ from green by one step of
    // rounding.
    EXPECT_NEAR(px[1], 100, 2);  // 1600 of 4095 at gain 1 on green
    gst_buffer_unmap(out, &map);
    gst_buffer_unref(out);
}

}  // namespace
