// Whole pipelines on pre-made frames: videotestsrc ! rgb2bayer makes four
// 8-bit RGGB frames once; appsrc feeds them, in turn, from its queue
// through one demosaic element into a fakesink whose pad offers a video
// buffer pool (as display sinks do), so neither the source nor per-frame
// allocation is what is timed. Beside them, the same conversions called
// directly through the host runner on the same frames.
//
//   gst_pipeline_bench [--benchmark_filter=...]
// Each iteration converts a batch of 8 frames; "per_frame" is the time per
// frame. "threads=0" rows use every CPU of the process's affinity.
#include <benchmark/benchmark.h>
#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/video/video.h>
#include <stdlib.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "host/korvan_host.h"

namespace {

constexpr int batch = 8;

struct frame_set {
    GstCaps *caps = nullptr;
    std::vector<GstBuffer *> buffers;
    int width = 0, height = 0;
};

const frame_set &frames_of(int width, int height) {
    static std::map<std::pair<int, int>, frame_set> cache;
    frame_set &f = cache[{width, height}];
    if (!f.buffers.empty()) return f;
    f.width = width;
    f.height = height;
    const std::string launch = "videotestsrc num-buffers=4 pattern=smpte ! video/x-raw,width=" +
                               std::to_string(width) + ",height=" + std::to_string(height) +
                               " ! rgb2bayer ! video/x-bayer,format=rggb ! appsink name=out sync=false";
    GstElement *p = gst_parse_launch(launch.c_str(), nullptr);
    GstAppSink *sink = GST_APP_SINK(gst_bin_get_by_name(GST_BIN(p), "out"));
    gst_element_set_state(p, GST_STATE_PLAYING);
    while (GstSample *s = gst_app_sink_pull_sample(sink)) {
        if (!f.caps) f.caps = gst_caps_ref(gst_sample_get_caps(s));
        f.buffers.push_back(gst_buffer_ref(gst_sample_get_buffer(s)));
        gst_sample_unref(s);
    }
    gst_element_set_state(p, GST_STATE_NULL);
    gst_object_unref(sink);
    gst_object_unref(p);
    return f;
}

// The sink's pad answers allocation queries with a video buffer pool.
GstPadProbeReturn offer_pool(GstPad *, GstPadProbeInfo *info, gpointer) {
    GstQuery *q = GST_PAD_PROBE_INFO_QUERY(info);
    if (GST_QUERY_TYPE(q) != GST_QUERY_ALLOCATION) return GST_PAD_PROBE_OK;
    GstCaps *caps = nullptr;
    gst_query_parse_allocation(q, &caps, nullptr);
    GstVideoInfo vi;
    if (!caps || !gst_video_info_from_caps(&vi, caps)) return GST_PAD_PROBE_OK;
    GstBufferPool *pool = gst_video_buffer_pool_new();
    GstStructure *config = gst_buffer_pool_get_config(pool);
    gst_buffer_pool_config_set_params(config, caps, guint(GST_VIDEO_INFO_SIZE(&vi)), 2, 0);
    gst_buffer_pool_set_config(pool, config);
    gst_query_add_allocation_pool(q, pool, guint(GST_VIDEO_INFO_SIZE(&vi)), 2, 0);
    gst_query_add_allocation_meta(q, GST_VIDEO_META_API_TYPE, nullptr);
    gst_object_unref(pool);
    return GST_PAD_PROBE_HANDLED;
}

class pipeline {
public:
    pipeline(const std::string &element, const frame_set &frames) : frames_(frames) {
        const std::string launch = "appsrc name=src format=time max-bytes=0 ! " + element +
                                   " ! video/x-raw,format=BGRx ! fakesink name=sink sync=false signal-handoffs=true";
        GError *error = nullptr;
        p_ = gst_parse_launch(launch.c_str(), &error);
        if (!p_) {
            fprintf(stderr, "%s: %s\n", launch.c_str(), error ? error->message : "?");
            abort();
        }
        src_ = gst_bin_get_by_name(GST_BIN(p_), "src");
        gst_app_src_set_caps(GST_APP_SRC(src_), frames.caps);
        GstElement *sink = gst_bin_get_by_name(GST_BIN(p_), "sink");
        GstPad *pad = gst_element_get_static_pad(sink, "sink");
        gst_pad_add_probe(pad, GST_PAD_PROBE_TYPE_QUERY_DOWNSTREAM, offer_pool, nullptr, nullptr);
        gst_object_unref(pad);
        g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement *, GstBuffer *, GstPad *, gpointer self) {
                             static_cast<pipeline *>(self)->arrived();
                         }),
                         this);
        gst_object_unref(sink);
        gst_element_set_state(p_, GST_STATE_PLAYING);
    }
    ~pipeline() {
        gst_app_src_end_of_stream(GST_APP_SRC(src_));
        gst_element_set_state(p_, GST_STATE_NULL);
        gst_object_unref(src_);
        gst_object_unref(p_);
    }
    // Feeds n frames and waits until the sink has them all.
    bool run(int n) {
        const long target = pushed_ + n;
        for (int k = 0; k < n; ++k, ++pushed_)
            gst_app_src_push_buffer(GST_APP_SRC(src_),
                                    gst_buffer_ref(frames_.buffers[size_t(pushed_) % frames_.buffers.size()]));
        std::unique_lock<std::mutex> lock(m_);
        return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return arrived_ >= target; });
    }

private:
    void arrived() {
        std::lock_guard<std::mutex> lock(m_);
        ++arrived_;
        cv_.notify_all();
    }
    const frame_set &frames_;
    GstElement *p_ = nullptr, *src_ = nullptr;
    long pushed_ = 0, arrived_ = 0;
    std::mutex m_;
    std::condition_variable cv_;
};

void report(benchmark::State &state) {
    state.SetItemsProcessed(int64_t(state.iterations()) * batch);
    state.counters["per_frame"] =
        benchmark::Counter(double(state.iterations()) * batch, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void bench_pipeline(benchmark::State &state, std::string element, int width, int height) {
    const frame_set &frames = frames_of(width, height);
    pipeline p(element, frames);
    if (!p.run(2)) {
        state.SkipWithError("the pipeline produced nothing");
        return;
    }
    for (auto _ : state)
        if (!p.run(batch)) {
            state.SkipWithError("the pipeline stopped");
            return;
        }
    report(state);
}

const korvan_host::module &bench_module() {
    static korvan_host::module m;
    if (!m.loaded()) {
        const korvan_host::status s = m.load_best_variant(KORVAN_MODULE_FILE);
        if (!s.ok()) {
            fprintf(stderr, "%s\n", s.message().c_str());
            abort();
        }
        fprintf(stderr, "module variant: %s\n", korvan_host::variant_name(m.loaded_variant()));
    }
    return m;
}

// The element's conversion called directly: the same runner, frames and
// destination layout, no pipeline. The destinations alternate between two
// frames, as a pipeline's pool hands them out.
void bench_direct(benchmark::State &state, bool fast, unsigned threads, int width, int height) {
    const frame_set &frames = frames_of(width, height);
    korvan_host::runner runner(bench_module(), threads);
    const int slot = fast ? korvan_slot_demosaic_fast : korvan_slot_demosaic_hq;
    const img_type src_type{KORVAN_FOURCC_RGGB, width, height, 0};
    const img_type dst_type{KORVAN_FOURCC_BGR4, width, height, 0};
    const korvan_host::prepared_transform fn = bench_module().prepare(slot, dst_type, src_type);
    const size_t frame_bytes = size_t(width) * size_t(height) * 4;
    std::vector<uint8_t> out(2 * frame_bytes + 64);
    uint8_t *dst_data = out.data() + (64 - reinterpret_cast<uintptr_t>(out.data()) % 64) % 64;
    color_params cp{};
    cp.saturation = cp.gain_r = cp.gain_g = cp.gain_b = 1;
    const fast_demosaic_params fp{};
    std::vector<GstMapInfo> maps(frames.buffers.size());
    for (size_t k = 0; k < maps.size(); ++k) gst_buffer_map(frames.buffers[k], &maps[k], GST_MAP_READ);
    size_t next = 0;
    for (auto _ : state)
        for (int k = 0; k < batch; ++k) {
            img_buffer src{}, dst{};
            src.type = src_type;
            src.planes[0] = {maps[next % maps.size()].data, GST_ROUND_UP_4(width)};
            dst.type = dst_type;
            dst.planes[0] = {dst_data + (next % 2) * frame_bytes, width * 4};
            ++next;
            const korvan_host::status s =
                fast ? runner.demosaic_fast(fn, dst, src, fp) : runner.demosaic_hq(fn, dst, src, cp);
            if (!s.ok()) state.SkipWithError(s.message().c_str());
        }
    for (size_t k = 0; k < maps.size(); ++k) gst_buffer_unmap(frames.buffers[k], &maps[k]);
    report(state);
}

void register_all() {
    const unsigned all = korvan_host::hardware_threads();
    const std::pair<int, int> sizes[] = {{4096, 3072}, {1920, 1080}};
    for (const auto &size : sizes) {
        const int w = size.first, h = size.second;
        const std::string dims = std::to_string(w) + "x" + std::to_string(h);
        auto add = [&](const std::string &name, auto fn) {
            benchmark::RegisterBenchmark((name + "/" + dims).c_str(), fn)->UseRealTime()->Unit(benchmark::kMillisecond);
        };
        add("pipeline/bayer2rgb", [=](benchmark::State &s) { bench_pipeline(s, "bayer2rgb", w, h); });
        for (unsigned threads : {1u, all}) {
            const std::string t = "/threads:" + std::to_string(threads);
            for (const char *method : {"fast", "hq"}) {
                const bool fast = method[0] == 'f';
                add(std::string("pipeline/korvandemosaic_") + method + t, [=](benchmark::State &s) {
                    bench_pipeline(s, std::string("korvandemosaic method=") + method + " threads=" +
                                          std::to_string(threads), w, h);
                });
                add(std::string("direct/") + method + t,
                    [=](benchmark::State &s) { bench_direct(s, fast, threads, w, h); });
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    setenv("GST_PLUGIN_PATH", KORVAN_PLUGIN_DIR, 0);
    gst_init(&argc, &argv);
    benchmark::Initialize(&argc, argv);
    register_all();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
