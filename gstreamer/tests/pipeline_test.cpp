// The elements in real pipelines: many frames from videotestsrc through
// rgb2bayer, several pipelines at once, each element on a pool of threads;
// every output frame equals the direct call on the frame that went in.
#include <gst/app/gstappsink.h>

#include <thread>
#include <vector>

#include "element_harness.h"

namespace {

using namespace korvan_gst_test;

// Each thread fills a run of its own, and the main thread checks it after the join. A good run has
// no error and both counts equal to the number of frames sent.
struct pipeline_run {
    std::string description;
    int frames = 0, matched = 0;
    std::string error;
};

// Runs `launch`, which holds appsinks "in" (the element's input) and "out",
// and compares frame k of "out" with `direct` applied to frame k of "in".
void run_pipeline(pipeline_run &run, const std::string &launch,
                  const std::function<bool(GstSample *in, GstSample *out)> &matches) {
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(launch.c_str(), &error);
    if (!p) {
        run.error = error ? error->message : "parse failed";
        g_clear_error(&error);
        return;
    }
    GstAppSink *in = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "in"));
    GstAppSink *out = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
    gst_element_set_state(p, GST_STATE_PLAYING);
    // Each pull blocks until a sample arrives or returns null at the end of the stream. One sample
    // from each sink per round keeps frame k paired with frame k; a stream that ends early ends
    // the loop, and the lower count shows it.
    for (;;) {
        GstSample *a = gst_app_sink_pull_sample(in);
        GstSample *b = gst_app_sink_pull_sample(out);
        if (a && b) {
            ++run.frames;
            if (matches(a, b)) ++run.matched;
        }
        if (a) gst_sample_unref(a);
        if (b) gst_sample_unref(b);
        if (!a || !b) break;
    }
    GstBus *bus = gst_element_get_bus(p);
    // Taken before the pipeline goes to NULL, since that flushes its bus by default. The pop does
    // not wait.
    GstMessage *m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR);
    if (m) {
        gst_message_parse_error(m, &error, nullptr);
        run.error = error->message;
        g_clear_error(&error);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_element_set_state(p, GST_STATE_NULL);
    // Lookup by name returns a new reference, so both sinks are released besides the pipeline.
    gst_object_unref(in);
    gst_object_unref(out);
    gst_object_unref(p);
}

// The pipelines take their sources and converters from the system's base,
// good and bad plug-ins; where one is not installed they are skipped.
class Pipelines : public testing::Test {
protected:
    void SetUp() override {
        std::string missing;
        // The module's own elements are not in this list: when one of them is missing, the tests
        // fail instead of being skipped.
        for (const char *name : {"videotestsrc", "videoconvert", "videoscale", "rgb2bayer", "appsink", "fakesink"}) {
            GstElementFactory *f = gst_element_factory_find(name);
            if (f) gst_object_unref(f);
            else missing += std::string(" ") + name;
        }
        if (!missing.empty())
            GTEST_SKIP() << "needs GStreamer elements that are not installed:" << missing
                         << " (scripts/install-deps.sh gstreamer)";
    }
};

// Size and format come from the output's own caps. Caps that do not parse, or a buffer that cannot
// be mapped (-1), count as a mismatch.
bool frames_equal(GstSample *out, const std::function<void(const img_buffer &)> &direct, uint32_t fourcc) {
    GstVideoInfo info;
    if (!gst_video_info_from_caps(&info, gst_sample_get_caps(out))) return false;
    return rows_differing_from_direct_call(gst_sample_get_buffer(out), info, fourcc, direct) == 0;
}

// Six pipelines run at once, 24 frames each: runs 0 to 3 demosaic the four Bayer orders, runs 4
// and 5 filter planes. The thread count given to each element must not change its pixels, as the
// direct call takes none.
TEST_F(Pipelines, ManyFramesOnManyThreadsInSeveralPipelinesAtOnce) {
    const int frames = 24;
    // Sized before the threads start and not resized later, so the references they hold stay
    // valid.
    std::vector<pipeline_run> runs(6);
    std::vector<std::thread> threads;
    (void)test_module();  // loaded before the threads start
    for (size_t k = 0; k < runs.size(); ++k) {
        // k is captured by value because the loop goes on changing it while the thread runs.
        threads.emplace_back([&, k] {
            pipeline_run &run = runs[k];
            const char *formats[] = {"bggr", "gbrg", "grbg", "rggb"};
            const char *format = formats[k % 4];
            const korvan_gst::bayer_format &f = *korvan_gst::bayer_format_by_name(format);
            if (k < 4) {
                // Odd runs are fast: bggr and grbg use hq, gbrg and rggb use fast.
                const bool fast = k % 2;
                run.description = std::string(format) + (fast ? " fast" : " hq");
                // The tee hands the same Bayer frame to the "in" sink and to the element. The
                // queue on each branch gives it a thread of its own, so one branch can wait
                // without stopping the other.
                const std::string launch =
                    "videotestsrc num-buffers=" + std::to_string(frames) + " pattern=" + std::to_string(k) +
                    " ! video/x-raw,width=320,height=240 ! rgb2bayer ! video/x-bayer,format=" + format +
                    " ! tee name=t ! queue ! appsink name=in sync=false t. ! queue ! korvandemosaic threads=4 "
                    "method=" + (fast ? "fast" : "hq") +
                    " ! video/x-raw,format=BGRx ! appsink name=out sync=false";
                // The launch line sets only threads and method, so these parameters have to equal
                // the element's defaults, or no hq frame will match.
                color_params hq{};
                hq.saturation = hq.gain_r = hq.gain_g = hq.gain_b = 1;
                const fast_demosaic_params fp{};
                const int slot = fast ? korvan_slot_demosaic_fast : korvan_slot_demosaic_hq;
                // Selected once per run and used for every frame. Slot, formats and size must
                // agree with the launch line.
                const transform_fn fn = select(slot, KORVAN_FOURCC_BGR4, f.fourcc, 320, 240);
                run_pipeline(run, launch, [&](GstSample *in, GstSample *out) {
                    // Stays mapped until the comparison returns, as the direct call reads from it.
                    mapped_bayer src(gst_sample_get_buffer(in), f, 320, 240);
                    return frames_equal(out, [&](const img_buffer &dst) {
                        // The generic pointer has to be cast back to the type that belongs to the
                        // slot; the two methods differ in how they take their arguments.
                        if (fast)
                            reinterpret_cast<demosaic_fast_fn>(fn)(dst, src.image, &fp);
                        else
                            reinterpret_cast<demosaic_hq_fn>(fn)(&dst, &src.image, &hq);
                    }, KORVAN_FOURCC_BGR4);
                });
            } else {
                // Plane filter then YUV to RGB, as a webcam stream would be.
                run.description = "Y444 planefilter";
                // The sharpen and denoise values here are passed again to the direct call below as
                // 5 and 9, so change them together.
                const std::string launch =
                    "videotestsrc num-buffers=" + std::to_string(frames) +
                    " pattern=snow ! video/x-raw,format=Y444,width=320,height=240 ! tee name=t ! queue ! "
                    "appsink name=in sync=false t. ! queue ! korvanplanefilter sharpen=5 denoise=9 threads=3 ! "
                    "appsink name=out sync=false";
                const transform_fn fn = select(korvan_slot_plane_filter, KORVAN_FOURCC_YU8P, KORVAN_FOURCC_YU8P, 320, 240);
                run_pipeline(run, launch, [&](GstSample *in, GstSample *out) {
                    GstVideoInfo info;
                    gst_video_info_from_caps(&info, gst_sample_get_caps(in));
                    GstVideoFrame src;
                    // The mapping has to last through the direct call inside frames_equal, so the
                    // result is kept in ok and the frame unmapped before returning.
                    gst_video_frame_map(&src, &info, gst_sample_get_buffer(in), GST_MAP_READ);
                    const bool ok = frames_equal(out, [&](const img_buffer &dst) {
                        reinterpret_cast<plane_filter_fn>(fn)(dst, korvan_gst::buffer_of_frame(src, KORVAN_FOURCC_YU8P), 5, 9);
                    }, KORVAN_FOURCC_YU8P);
                    gst_video_frame_unmap(&src);
                    return ok;
                });
            }
        });
    }
    // The runs are read only after all threads have ended, and the expectations are made on the
    // main thread.
    for (std::thread &t : threads) t.join();
    for (const pipeline_run &run : runs) {
        SCOPED_TRACE(run.description);
        EXPECT_EQ(run.error, "");
        EXPECT_EQ(run.frames, frames);
        EXPECT_EQ(run.matched, frames);
    }
}

// Runs a pipeline until EOS or an error; returns the error messages
// posted by then and while it stopped ("source: message | debug" each).
std::vector<std::string> run_to_end(const std::string &launch, GstSample **last = nullptr) {
    GError *error = nullptr;
    GstElement *p = gst_parse_launch(launch.c_str(), &error);
    EXPECT_NE(p, nullptr) << (error ? error->message : "");
    g_clear_error(&error);
    if (!p) return {"cannot parse"};
    gst_element_set_state(p, GST_STATE_PLAYING);
    GstBus *bus = gst_element_get_bus(p);
    std::vector<std::string> errors;
    // Ignores EOS, so the caller can hand over whichever message ended the wait. Clearing the
    // error also makes the variable ready for the next parse.
    auto take = [&](GstMessage *m) {
        if (GST_MESSAGE_TYPE(m) != GST_MESSAGE_ERROR) return;
        gchar *debug = nullptr;
        gst_message_parse_error(m, &error, &debug);
        errors.push_back(std::string(GST_OBJECT_NAME(GST_MESSAGE_SRC(m))) + ": " + error->message + " | " +
                         (debug ? debug : ""));
        g_clear_error(&error);
        g_free(debug);
    };
    // Whichever comes first ends the wait. After a timeout the test has failed, but the pipeline
    // is still shut down below.
    GstMessage *m = gst_bus_timed_pop_filtered(bus, 30 * GST_SECOND, GstMessageType(GST_MESSAGE_EOS | GST_MESSAGE_ERROR));
    EXPECT_NE(m, nullptr) << "neither EOS nor an error in 30 s";
    if (m) {
        take(m);
        gst_message_unref(m);
    }
    if (last) {
        GstElement *sink = gst_bin_get_by_name(GST_BIN(p), "out");
        if (sink) {
            // Read while the pipeline is still up, because the sink drops its last sample when it
            // stops. The caller owns the returned sample; it is null if no buffer arrived.
            g_object_get(sink, "last-sample", last, nullptr);
            gst_object_unref(sink);
        }
    }
    gst_element_set_state(p, GST_STATE_NULL);
    while ((m = gst_bus_pop_filtered(bus, GST_MESSAGE_ERROR)) != nullptr) {
        take(m);
        gst_message_unref(m);
    }
    gst_object_unref(bus);
    gst_object_unref(p);
    return errors;
}

// Checks that the three elements negotiate with each other and run to the end without an error;
// pixel values are not compared.
TEST_F(Pipelines, DemosaicToYuvThroughThePlaneFilterToRgb) {
    EXPECT_EQ(run_to_end("videotestsrc num-buffers=5 ! video/x-raw,width=128,height=96 ! rgb2bayer ! korvandemosaic ! "
                         "video/x-raw,format=Y444 ! korvanplanefilter sharpen=3 ! korvanyuvtorgb ! "
                         "video/x-raw,format=BGRA ! videoconvert ! fakesink"),
              std::vector<std::string>{});
}

TEST_F(Pipelines, ASizeTheDemosaicRefusesEndsNegotiationWithOneError) {
    // The demosaic's caps leave out 3x3, so rgb2bayer finds no caps and the
    // source stops with not-negotiated; every retry of negotiation adds no
    // message of its own.
    const std::vector<std::string> errors =
        run_to_end("videotestsrc num-buffers=2 ! video/x-raw,width=3,height=3 ! rgb2bayer ! "
                   "korvandemosaic ! video/x-raw,format=BGRx ! fakesink");
    EXPECT_EQ(errors.size(), 1u) << ::testing::PrintToString(errors);
    // The size check above does not stop the test, so this guards the access to errors[0].
    ASSERT_FALSE(errors.empty());
    EXPECT_NE(errors[0].find("not-negotiated"), std::string::npos) << errors[0];
}

// Only the source is fixed at 7x5. Nothing fixes the size after videoscale, so negotiation is free
// to pick one, and the test asks only that both dimensions be even.
TEST_F(Pipelines, UpstreamScalesToASizeTheDemosaicTakes) {
    GstSample *last = nullptr;
    EXPECT_EQ(run_to_end("videotestsrc num-buffers=2 ! video/x-raw,width=7,height=5 ! videoscale ! rgb2bayer ! "
                         "korvandemosaic ! video/x-raw,format=Y444 ! fakesink name=out enable-last-sample=true",
                         &last),
              std::vector<std::string>{});
    ASSERT_NE(last, nullptr);
    GstVideoInfo info;
    ASSERT_TRUE(gst_video_info_from_caps(&info, gst_sample_get_caps(last)));
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info) % 2, 0);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info) % 2, 0);
    gst_sample_unref(last);
}

TEST_F(Pipelines, NegotiationBringsTheConversionFullRangeYuv) {
    // videoconvert is asked for full-range BT.601 YUV: white stays white
    // (as limited-range YUV converted as full range it would be 235).
    GstSample *last = nullptr;
    EXPECT_EQ(run_to_end("videotestsrc num-buffers=1 pattern=white ! video/x-raw,format=BGRx,width=32,height=8 ! "
                         "videoconvert ! korvanyuvtorgb ! video/x-raw,format=BGRx ! "
                         "fakesink name=out enable-last-sample=true",
                         &last),
              std::vector<std::string>{});
    ASSERT_NE(last, nullptr);
    GstMapInfo map;
    ASSERT_TRUE(gst_buffer_map(gst_sample_get_buffer(last), &map, GST_MAP_READ));
    // The B, G and R bytes of the first pixel; the fourth byte is not checked.
    for (gsize k = 0; k < 3; ++k) EXPECT_EQ(map.data[k], 255) << k;
    gst_buffer_unmap(gst_sample_get_buffer(last), &map);
    gst_sample_unref(last);
}

}  // namespace
